#include "os/os_calls.h"

OsCalls platform_os_calls() {
  OsCalls os = {};
  add_process_calls(&os);
  add_console_calls(&os);
  add_listing_calls(&os);
  add_daily_file_calls(&os);
  add_code_file_calls(&os);
  return os;
}

bool every_os_call_set(const OsCalls& os) {
  return every_call_set(os.process) && every_call_set(os.console) &&
         every_call_set(os.listing) && every_call_set(os.files) &&
         every_call_set(os.daily_files) && every_call_set(os.code_file);
}
