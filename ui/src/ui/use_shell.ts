import { useSyncExternalStore } from "react";
import { type ShellState, shellState, subscribeShell } from "../shell/shell_state";

export function useShellState(): ShellState {
  return useSyncExternalStore(subscribeShell, shellState, shellState);
}
