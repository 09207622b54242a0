import { useEffect, useState } from "react";
import { AudioSetupDialog } from "../capture/AudioSetupDialog";
import { onboardingNeeded } from "../shell/onboarding_gate";
import { onboardingComponent, pageFor, workspaceComponent } from "../shell/pages";
import { ROUTES } from "../shell/routes";
import { updateShell } from "../shell/shell_state";
import { installRootReactions, navigate } from "../shell/reactions";
import { runStartupOnce } from "../shell/startup_once";
import { ControlBar } from "./ControlBar";
import { SettingsDialog } from "./SettingsDialog";
import { Toasts } from "./Toasts";
import { useShellState } from "./use_shell";

// The main window. Each load decides once whether it shows the onboarding
// alone or the application.
export function Root() {
  const [onboarding] = useState(onboardingNeeded);
  useEffect(() => installRootReactions(), []);
  useEffect(() => runStartupOnce({ onboarding }), [onboarding]);
  return onboarding ? <OnboardingRoot /> : <Application />;
}

function OnboardingRoot() {
  const Onboarding = onboardingComponent();
  return (
    <div className="app onboarding-root">
      {Onboarding ? <Onboarding /> : null}
      <Toasts />
    </div>
  );
}

// Navigation, the current route's page and the shared controls. The pages
// themselves arrive with the subsystems that own them.
function Application() {
  const shell = useShellState();
  const current = ROUTES.find((route) => route.id === shell.route) ?? ROUTES[0];
  const Page = pageFor(current.id);
  const Workspace = workspaceComponent();
  return (
    <div className="app">
      <nav className="nav" aria-label="Main">
        <span className="brand">Ondara</span>
        {ROUTES.map((route) => (
          <button
            key={route.id}
            type="button"
            data-route={route.id}
            aria-current={route.id === current.id ? "page" : undefined}
            onClick={() => navigate(route.id)}
          >
            {route.title}
          </button>
        ))}
        <button type="button" className="nav-settings" aria-haspopup="dialog" onClick={() => updateShell({ settingsOpen: true })}>
          Settings
        </button>
      </nav>
      <main className="page" data-page={current.id}>
        {Page ? <Page /> : <h1>{current.title}</h1>}
        {Workspace ? <Workspace visible={current.id === "mix"} /> : null}
      </main>
      <ControlBar />
      {shell.audioSetupOpen ? <AudioSetupDialog onClose={() => updateShell({ audioSetupOpen: false })} /> : null}
      {shell.settingsOpen ? <SettingsDialog onClose={() => updateShell({ settingsOpen: false })} /> : null}
      <Toasts />
    </div>
  );
}
