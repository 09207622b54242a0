// The one road from the page to the backend. The desktop shell injects
// window.__ONDARA__ before the page's scripts run; every other module goes
// through invoke and listen here, never through the global itself.

export interface DesktopBridge {
  invoke(name: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __ONDARA__?: DesktopBridge;
  }
}

export const NO_BRIDGE_TEXT = "desktop bridge unavailable";

function desktopBridge(): DesktopBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__ONDARA__;
}

// Keys whose value is absent are left out, so the backend's optional
// arguments read them as missing rather than as an explicit undefined.
function withoutAbsentKeys(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// Answers the backend's parsed JSON answer; a rejection is thrown as an
// Error whose message is exactly the backend's text.
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = desktopBridge();
  if (!bridge) throw new Error(NO_BRIDGE_TEXT);
  try {
    return (await bridge.invoke(name, withoutAbsentKeys(args))) as T;
  } catch (reason) {
    throw new Error(rejectionText(reason));
  }
}

// Invokes and swallows a rejection: most interface paths ignore failures.
export async function invokeQuietly<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T | undefined> {
  try {
    return await invoke<T>(name, args);
  } catch {
    return undefined;
  }
}

// Subscribes to a backend event; a failing registration is ignored and
// answers an unlisten that does nothing.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const bridge = desktopBridge();
  if (!bridge) return () => {};
  try {
    const unlisten = bridge.listen(event, handler as (payload: unknown) => void);
    return typeof unlisten === "function" ? unlisten : () => {};
  } catch {
    return () => {};
  }
}
