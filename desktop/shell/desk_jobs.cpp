// The jobs and writers the application's root view uses.
#include "desktop/shell/desk_jobs.hpp"

#include <utility>

#include "desktop/shell/pin_jobs.hpp"
#include "desktop/shell/store.hpp"

namespace parvisel::shell {

// Each field of DeskJobs gets its job or writer here, and nothing runs until the Desk calls it. A
// field left out would be an empty std::function, which throws std::bad_function_call when called,
// so a job added to the struct needs its line here too.
DeskJobs application_jobs() {
  DeskJobs jobs;
  jobs.connect = start_connect;
  jobs.sign_in = start_sign_in;
  jobs.keep_signin = keep_signin;
  jobs.sign_out = [] { return shell::sign_out(); };
  jobs.instances = start_instances;
  jobs.pin_unlock = start_pin_unlock;
  jobs.pin_lock = start_pin_lock;
  jobs.store_agent = store_agent;
  jobs.store_agent_cleared = store_agent_cleared;
  jobs.store_window = store_window;
  jobs.store_zoom = store_zoom;
  jobs.store_layout = store_layout;
  jobs.store_theme = store_theme;
  jobs.update_check = [](bool manual, Wake wake) { return start_update_check(manual, std::move(wake)); };
  // The release, the bundle path and the wake come by value and are moved on, so the started
  // installation does not hang on the caller's copies.
  jobs.update_install = [](update::Release release, std::filesystem::path bundle, Wake wake) {
    return start_update_install(std::move(release), std::move(bundle), std::move(wake));
  };
  jobs.running_program = running_program;
  jobs.store_share = store_share;
  jobs.store_unshare = store_unshare;
  jobs.store_folder_mode = store_folder_mode;
  jobs.store_browser_path = store_browser_path;
  jobs.store_point_secs = store_point_secs;
  jobs.store_browser_enabled = store_browser_enabled;
  jobs.store_browser_allow = store_browser_allow;
  jobs.installed_browsers = browser::installed;
  return jobs;
}

DeskJobs idle_jobs() { return {}; }

}  // namespace parvisel::shell
