// The main window's routes in navigation order, with their titles.
export const ROUTES = [
  { id: "home", title: "Home" },
  { id: "spaces", title: "Spaces" },
  { id: "mix", title: "Mix" },
  { id: "headphones", title: "Headphones" },
  { id: "personalization", title: "Personalization" },
] as const;

export type RouteId = (typeof ROUTES)[number]["id"];

const ALIASES: Record<string, RouteId> = { equalizer: "personalization", tune: "personalization" };

// A known route or alias resolves to its route; anything else to null.
export function resolveRoute(name: unknown): RouteId | null {
  if (typeof name !== "string") return null;
  const known = ROUTES.find((route) => route.id === name);
  return known ? known.id : (ALIASES[name] ?? null);
}

// Ctrl+1..7 navigate by position; positions without a route do nothing.
export function routeAtPosition(position: number): RouteId | null {
  return ROUTES[position - 1]?.id ?? null;
}
