import type { WorkspaceProps } from "../../shell/pages";
import { MixerPage } from "./MixerPage";
import "../spatial.css";

// Mounted once for the window's life; its state and polling live in the
// workspace module, so the page and its views render only while visible.
export function Workspace({ visible }: WorkspaceProps) {
  return (
    <section className="workspace" hidden={!visible} aria-hidden={!visible}>
      {visible ? <MixerPage /> : null}
    </section>
  );
}
