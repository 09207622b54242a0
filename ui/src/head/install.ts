import { provideSpatial } from "../neighbours/spatial";
import { pageFor, providePage } from "../shell/pages";
import { isHeadTrackingOn, sendHeadWatch, sendShaping, startHeadTracking } from "./head_tracking";
import { HeadTrackingPage } from "./HeadTrackingPage";

// Hands the shell the head-tracking operations its start-up and the output
// watcher call, and shows the card on the Headphones route until a
// Headphones page of its own takes the route (which then hosts the card).
export function installHeadTracking(): void {
  provideSpatial({ isHeadTrackingOn, sendHeadWatch, sendShaping, startHeadTracking });
  if (!pageFor("headphones")) providePage("headphones", HeadTrackingPage);
}
