import { readText, writeText } from "../store/local";
import { toast } from "./toast";

declare const __APP_VERSION__: string;

export const VERSION_NOTICE_DELAY_MS = 2500;

export function appVersion(): string {
  return typeof __APP_VERSION__ === "string" ? __APP_VERSION__ : "0.0.0";
}

// After an update, once: which version the listener now runs. A first start
// (no version stored) only remembers it: nothing was updated.
export function showVersionNotice(): void {
  const version = appVersion();
  const stored = readText("kq_last_version");
  if (stored === version) return;
  writeText("kq_last_version", version);
  if (stored === null) return;
  setTimeout(() => toast.info(`Updated to Ondara ${version}`, { durationMs: 12000 }), VERSION_NOTICE_DELAY_MS);
}
