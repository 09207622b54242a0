import { type ArrangementSnapshot, provideSpatial } from "../neighbours/spatial";
import { providePage, provideWorkspace } from "../shell/pages";
import { applyArrangement, captureArrangement, restoreArrangement, setArrangementLabel } from "./arrangements";
import { arrangementLabels } from "./arrangement_tables";
import { allRooms, applyEnvironment } from "./environments";
import { HomeRooms } from "./pages/HomeRooms";
import { SpacesPage } from "./pages/SpacesPage";
import { Workspace } from "./pages/Workspace";
import { restoreRoomAtStartup } from "./room_startup";
import { resetSourceEqStored, setSourceEqStored } from "./source_settings";
import { startWorkspace } from "./workspace";

// Puts the spatial pages on their routes and hands the shell the
// operations its start-up, sound state and phone remote call.
export function installSpatial(): void {
  provideSpatial({
    startWorkspace,
    restoreRoomAtStartup,
    applyEnvironment,
    applyArrangement: async (id: string) => {
      await applyArrangement(id);
    },
    captureArrangement: (label: string): Promise<ArrangementSnapshot | null> => captureArrangement(label),
    restoreArrangement,
    setArrangementLabel,
    setSourceEqStored,
    resetSourceEqStored,
    arrangementLabels,
    rooms: allRooms,
  });
  providePage("home", HomeRooms);
  providePage("spaces", SpacesPage);
  provideWorkspace(Workspace);
}
