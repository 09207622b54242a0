import { provideSpatial } from "../neighbours/spatial";
import { isHeadTrackingOn, sendHeadWatch, sendShaping, startHeadTracking } from "./head_tracking";

// Hands the shell the head-tracking operations its start-up and the output
// watcher call. The card itself stands on the Headphones page.
export function installHeadTracking(): void {
  provideSpatial({
    isHeadTrackingOn,
    sendHeadWatch,
    sendShaping,
    startHeadTracking: async () => {
      await startHeadTracking();
    },
  });
}
