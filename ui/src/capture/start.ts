import { invoke } from "../bridge/bridge";
import { driverlessSupported } from "./driverless";
import { autoRoute, restoreRealDefault } from "./routing";

// The one entry for starting capture: per-application capture when the
// backend offers it, else routing through the virtual cable.
export async function startAudioCapture(): Promise<void> {
  if (await driverlessSupported()) {
    // Capture follows the default output: a cable left as the default by an
    // earlier run would capture into the cable.
    await restoreRealDefault();
    try {
      await invoke("start_driverless");
      return;
    } catch (error) {
      console.log("[ondara] driverless start failed, falling back to cable", error);
    }
  }
  await autoRoute();
}
