// The stored flags of a finished onboarding, for tests of the application
// behind it (a load with empty storage shows the onboarding alone).
export const ONBOARDED: Record<string, string> = { brelvantine_onboarding_completed: "true", brelvantine_onboarding_version: "1" };
