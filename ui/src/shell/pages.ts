import type { ComponentType } from "react";
import type { RouteId } from "./routes";

// The routes' pages belong to the subsystems that specify them; each page
// installs itself here. A route without a page shows only its title.

export interface WorkspaceProps {
  // True while the route is "mix"; the workspace stays mounted regardless.
  visible: boolean;
}

const pages = new Map<RouteId, ComponentType>();
let workspace: ComponentType<WorkspaceProps> | null = null;
let onboarding: ComponentType | null = null;

export function providePage(route: RouteId, page: ComponentType): void {
  pages.set(route, page);
}

export function pageFor(route: RouteId): ComponentType | undefined {
  return pages.get(route);
}

// The spatial workspace is created once at start-up and kept mounted.
export function provideWorkspace(component: ComponentType<WorkspaceProps>): void {
  workspace = component;
}

export function workspaceComponent(): ComponentType<WorkspaceProps> | null {
  return workspace;
}

// What a load shows in place of the application while onboarding is needed.
export function provideOnboarding(component: ComponentType): void {
  onboarding = component;
}

export function onboardingComponent(): ComponentType | null {
  return onboarding;
}

export function forgetPages(): void {
  pages.clear();
  workspace = null;
  onboarding = null;
}
