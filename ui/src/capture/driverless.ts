import { invoke } from "../bridge/bridge";
import { readText, writeText } from "../store/local";
import { KEY_DRIVERLESS_SUPPORTED } from "./keys";

// Asked once per page load; the stored copy serves synchronous readers
// until the first answer arrives.
let answer: boolean | undefined;
let pending: Promise<boolean> | undefined;

export async function driverlessSupported(): Promise<boolean> {
  if (answer !== undefined) return answer;
  if (!pending) {
    pending = (async () => {
      let supported = false;
      try {
        supported = (await invoke<unknown>("driverless_supported")) === true;
      } catch {
        supported = false;
      }
      answer = supported;
      writeText(KEY_DRIVERLESS_SUPPORTED, supported ? "1" : "0");
      return supported;
    })();
  }
  return pending;
}

export function driverlessSupportedCached(): boolean {
  if (answer !== undefined) return answer;
  return readText(KEY_DRIVERLESS_SUPPORTED) === "1";
}

// Tests start every case as a fresh page load.
export function forgetDriverlessAnswer(): void {
  answer = undefined;
  pending = undefined;
}
