#include "os/os_calls.h"

OsCalls platform_os_calls() {
  return OsCalls{platform_console_calls(), platform_listing_calls(),
                 platform_daily_file_calls(), platform_code_file_calls(),
                 platform_process_calls()};
}
