# What a test costs the machine, so that `ctest -j N` runs at once only as many tests as N cores carry.
# ctest reads this after the tests a folder's programs list (each folder's CTestTestfile includes it), so
# it sees the lists gtest_discover_tests leaves: <program>_TESTS. A test not named here takes one core.

# A headless chromium: its start keeps two cores busy, and so does a page at work.
set(browser_suites "Actions|Aim|Bar|BarAnswers|Cdp|CdpDeadline|Chromium|ChromiumWorker|Connection|Flood|LiveView|Refs|Snapshot|WebOnly|DeskLendingChromium")
# A page that logs as fast as it can keeps its renderer, the browser and our reader busy at once; two
# such floods side by side would starve each other's owner of the press they wait for.
set(flooding_tests "Flood\\..*|Connection\\.ALoggingPageCannotHoldTheReader|Cdp\\.CaughtEventsStayWithinABound")

foreach(listed IN ITEMS test_core_app_TESTS test_core_browser_TESTS test_core_viewer_TESTS test_desktop_shell_TESTS test_e2e_TESTS)
  foreach(test IN LISTS ${listed})
    # The prefix a folder's programs give their tests (desktop_shell., e2e.) is not part of the suite.
    string(REGEX REPLACE "^(desktop_[a-z_]+|e2e)\\." "" name "${test}")
    if(name MATCHES "^(${flooding_tests})$")
      set_tests_properties("${test}" PROPERTIES PROCESSORS 3 RESOURCE_LOCK page_flood)
    elseif(name MATCHES "^BrowserE2e\\.")
      # The whole application in an X server, beside a lent chromium.
      set_tests_properties("${test}" PROPERTIES PROCESSORS 3)
    elseif(name MATCHES "^(${browser_suites})\\." OR test MATCHES "^e2e\\.")
      # Every other end-to-end test: the application, its X server and the service program.
      set_tests_properties("${test}" PROPERTIES PROCESSORS 2)
    endif()
  endforeach()
endforeach()
