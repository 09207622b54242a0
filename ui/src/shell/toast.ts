// Short notices at the window's edge.

export interface Toast {
  id: number;
  kind: "info" | "error";
  title: string;
  message?: string;
  action?: ToastAction;
}

export interface ToastAction {
  label: string;
  run: () => void;
}

type Listener = (toasts: Toast[]) => void;

let toasts: Toast[] = [];
let nextId = 1;
const listeners = new Set<Listener>();

function publish(): void {
  for (const listener of listeners) listener(toasts);
}

function show(kind: Toast["kind"], title: string, message: string | undefined, durationMs: number, action?: ToastAction): void {
  const entry: Toast = { id: nextId++, kind, title, message, ...(action ? { action } : {}) };
  toasts = [...toasts, entry];
  publish();
  setTimeout(() => {
    toasts = toasts.filter((t) => t !== entry);
    publish();
  }, durationMs);
}

export const toast = {
  info: (title: string, options: { message?: string; durationMs?: number; action?: ToastAction } = {}) =>
    show("info", title, options.message, options.durationMs ?? 4000, options.action),
  error: (title: string, options: { message?: string } = {}) => show("error", title, options.message, 4000),
};

export function subscribeToasts(listener: Listener): () => void {
  listeners.add(listener);
  listener(toasts);
  return () => listeners.delete(listener);
}

export function currentToasts(): Toast[] {
  return toasts;
}

// A fresh load of the page (tests) shows no notices of the one before.
export function forgetToasts(): void {
  toasts = [];
  publish();
}
