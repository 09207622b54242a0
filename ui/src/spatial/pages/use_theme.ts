import { useSyncExternalStore } from "react";

// The document's theme id; the spatial pages recolour when it changes.
function subscribe(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
  return () => observer.disconnect();
}

const theme = () => document.documentElement.getAttribute("data-theme") ?? "";

export function useTheme(): string {
  return useSyncExternalStore(subscribe, theme, theme);
}
