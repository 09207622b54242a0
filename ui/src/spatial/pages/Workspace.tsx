import type { WorkspaceProps } from "../../shell/pages";
import { MixerPage } from "./MixerPage";
import { useTheme } from "./use_theme";
import "../spatial.css";

// Mounted once for the window's life; its state and polling live in the
// workspace module, so the page and its views render only while visible.
export function Workspace({ visible }: WorkspaceProps) {
  // Zone colours follow the theme: a theme change renders the page again.
  useTheme();
  return (
    <section className="workspace" hidden={!visible} aria-hidden={!visible}>
      {visible ? <MixerPage /> : null}
    </section>
  );
}
