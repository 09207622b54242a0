#pragma once
#include "commands/app_handle.h"
#include "shell/shell_state.h"

namespace ondara::shell {

// The AppHandle of the running shell. Copies may outlive the shell: once the
// event loop has ended their closures refuse work (the shell's gate).
AppHandle make_app_handle(Shell& shell);

// The application's folders, copied into the handle's closures.
void set_app_dirs(AppHandle& app, std::filesystem::path data_dir,
                  std::filesystem::path local_data_dir);

}  // namespace ondara::shell
