// Whether the listener is in the middle of changing something: a dialog is
// open (a room being edited, settings, an assessment), a text field has the
// focus, a pointer is held (a slider or a source being dragged), or a
// control changed its value a moment ago. The conductor waits meanwhile.

const SETTLE_MS = 3000;
const TEXT_ENTRY = 'textarea, [contenteditable="true"], input:not([type]), input[type="text"], input[type="number"], input[type="search"]';

let pointersHeld = 0;
let lastChangeAt = -Infinity;
let stopWatching: (() => void) | null = null;

export function watchEditing(): void {
  if (stopWatching) return;
  const down = () => {
    pointersHeld++;
  };
  const up = () => {
    pointersHeld = Math.max(0, pointersHeld - 1);
  };
  const changed = () => {
    lastChangeAt = Date.now();
  };
  const options = { capture: true, passive: true };
  window.addEventListener("pointerdown", down, options);
  window.addEventListener("pointerup", up, options);
  window.addEventListener("pointercancel", up, options);
  window.addEventListener("input", changed, options);
  window.addEventListener("change", changed, options);
  stopWatching = () => {
    window.removeEventListener("pointerdown", down, options);
    window.removeEventListener("pointerup", up, options);
    window.removeEventListener("pointercancel", up, options);
    window.removeEventListener("input", changed, options);
    window.removeEventListener("change", changed, options);
  };
}

export function stopWatchingEditing(): void {
  stopWatching?.();
  stopWatching = null;
  pointersHeld = 0;
  lastChangeAt = -Infinity;
}

function dialogShown(): boolean {
  for (const dialog of document.querySelectorAll('[role="dialog"], dialog[open]')) {
    if (dialog.getClientRects().length > 0) return true;
  }
  return false;
}

export function listenerIsEditing(): boolean {
  if (pointersHeld > 0 || Date.now() - lastChangeAt < SETTLE_MS) return true;
  if (document.activeElement?.matches(TEXT_ENTRY)) return true;
  return dialogShown();
}
