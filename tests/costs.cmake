# What a test costs the machine, so that `ctest -j N` runs at once only as many tests as N cores carry.
# ctest reads this after the tests a folder's programs list (each folder's CTestTestfile includes it), so
# it sees the lists gtest_discover_tests leaves: <program>_TESTS. Each test learns its count as
# PARVISEL_TEST_CORES; one that starts a chromium while counted at fewer than two fails
# (support/gtest/chromium_cost.cpp). ctest reads this file without the project's policies.
cmake_policy(VERSION 3.25)

# A headless chromium: its start keeps two cores busy, and so does a page at work. The suites that start
# one are the fixtures derived from StartsChromium (tests/support/starts_chromium.hpp), found in the test
# sources once a run: each class or struct with its bases, and each alias, until no more derive.
if(NOT DEFINED parvisel_chromium_suites)
  file(GLOB_RECURSE sources "${CMAKE_CURRENT_LIST_DIR}/*.cpp" "${CMAKE_CURRENT_LIST_DIR}/*.hpp")
  set(heads "")
  foreach(source IN LISTS sources)
    file(READ "${source}" text)
    string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
    string(REGEX MATCHALL "(class|struct) [A-Za-z_][A-Za-z0-9_]*( final)? ?:[^;{}()]*\\{|using [A-Za-z_][A-Za-z0-9_]* ?= ?[A-Za-z0-9_:]+ ?;"
      found "${text}")
    list(APPEND heads ${found})
  endforeach()
  set(parvisel_chromium_suites StartsChromium)
  set(grew TRUE)
  while(grew)
    set(grew FALSE)
    foreach(head IN LISTS heads)
      string(REGEX MATCH "^(class|struct|using) ([A-Za-z0-9_]+)[^:=]*[:=](.*)$" _ "${head}")
      set(name "${CMAKE_MATCH_2}")
      set(bases "${CMAKE_MATCH_3}")
      if(name IN_LIST parvisel_chromium_suites)
        continue()
      endif()
      foreach(suite IN LISTS parvisel_chromium_suites)
        if(bases MATCHES "(^|[ ,:])${suite}( |,|<|;|\\{|$)")
          list(APPEND parvisel_chromium_suites ${name})
          set(grew TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
endif()
# A page that logs as fast as it can keeps its renderer, the browser and our reader busy at once; two
# such floods side by side would starve each other's owner of the press they wait for.
set(flooding_tests "Flood\\..*|Connection\\.ALoggingPageCannotHoldTheReader|Cdp\\.CaughtEventsStayWithinABound")
# A folder and a link trading places as fast as another process can (tests/core/tools/swapper.hpp), beside
# the tools at work.
set(swapping_tests "ToolsTest\\.AFolderSwappedForALink.*")

get_cmake_property(variables VARIABLES)
foreach(listed IN LISTS variables)
  # A folder's include sees the lists of the folders read before it too; each is costed once.
  if(NOT listed MATCHES "^test_[a-z0-9_]+_TESTS$" OR listed IN_LIST parvisel_costed)
    continue()
  endif()
  list(APPEND parvisel_costed ${listed})
  foreach(test IN LISTS ${listed})
    # The prefix a folder's programs give their tests (desktop_shell., e2e.) is not part of the suite, nor
    # what a parameterised or typed suite adds around its name (Prefix/Suite.Name/0, Suite/0.Name).
    string(REGEX REPLACE "^(desktop_[a-z_]+|e2e)\\." "" name "${test}")
    string(REGEX REPLACE "^([A-Za-z0-9_]+/)?([A-Za-z_][A-Za-z0-9_]*)(/[0-9]+)?\\..*$" "\\2" suite "${name}")
    set(cores 1)
    if(name MATCHES "^(${flooding_tests})$")
      set(cores 3)
      set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK page_flood)
    elseif(name MATCHES "^(${swapping_tests})$")
      set(cores 2)
    elseif(name MATCHES "^BrowserE2e\\.")
      # The whole application in an X server, beside a lent chromium.
      set(cores 3)
    elseif(suite IN_LIST parvisel_chromium_suites OR test MATCHES "^e2e\\.")
      # A chromium, or in every other end-to-end test the application, its X server and the service program.
      set(cores 2)
    endif()
    # ctest adds this to the environment the folder gave the test.
    set_tests_properties("${test}" PROPERTIES PROCESSORS ${cores} ENVIRONMENT_MODIFICATION "PARVISEL_TEST_CORES=set:${cores}")
  endforeach()
endforeach()
