import { listen } from "./bridge";

// Where a file the page handed over (a link with a download name) ended up:
// the desktop shell saves it itself and says so with "download-saved"
// {path} or "download-failed" {path, error}.

export interface DownloadOutcome {
  saved: boolean;
  path: string;
  error: string;
}

export const DOWNLOAD_WAIT_MS = 15000;

function outcome(saved: boolean, payload: unknown): DownloadOutcome {
  const record = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  return { saved, path: text(record.path), error: text(record.error) };
}

// The next download's outcome, or null when the shell says nothing within
// `waitMs` (a page without the desktop shell). Listen before the download
// starts.
export function nextDownload(waitMs = DOWNLOAD_WAIT_MS): Promise<DownloadOutcome | null> {
  return new Promise((resolve) => {
    const stops: Array<() => void> = [];
    const finish = (result: DownloadOutcome | null) => {
      clearTimeout(timer);
      stops.forEach((stop) => stop());
      resolve(result);
    };
    const timer = setTimeout(() => finish(null), waitMs);
    stops.push(listen("download-saved", (payload) => finish(outcome(true, payload))));
    stops.push(listen("download-failed", (payload) => finish(outcome(false, payload))));
  });
}
