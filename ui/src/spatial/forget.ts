import { forgetArrangementQueue } from "./arrangements";
import { forgetRoomStartup } from "./room_startup";
import { stopWorkspace } from "./workspace";

// Tests start every case as a fresh page load.
export function forgetSpatial(): void {
  stopWorkspace();
  forgetRoomStartup();
  forgetArrangementQueue();
}
