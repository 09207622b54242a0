import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { deviceWatcher, installHearing } from "./hearing/install";
import { UnknownDeviceQuestion } from "./hearing/ui/UnknownDevice";
import { MiniPlayer } from "./mini/MiniPlayer";
import { installHeadTracking } from "./head/install";
import { installSpatial } from "./spatial/install";
import { ErrorBoundary } from "./ui/ErrorBoundary";
import { Root } from "./ui/Root";
import "./styles.css";

const SPLASH_FADE_MS = 350;
const SPLASH_REMOVE_MS = 450;

const mini = new URLSearchParams(window.location.search).has("mini");
if (!mini) {
  installSpatial();
  installHearing();
  installHeadTracking();
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      {mini ? (
        <MiniPlayer />
      ) : (
        <>
          <Root />
          <UnknownDeviceQuestion watcher={deviceWatcher} />
        </>
      )}
    </ErrorBoundary>
  </StrictMode>,
);

const splash = document.getElementById("splash");
if (splash) {
  setTimeout(
    () => {
      splash.style.opacity = "0";
      setTimeout(() => splash.remove(), SPLASH_REMOVE_MS);
    },
    mini ? 0 : SPLASH_FADE_MS,
  );
}
