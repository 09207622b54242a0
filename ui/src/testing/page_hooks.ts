import { resetPersonalization } from "../hearing/signature/reset_export";
import { desktopIo } from "../hearing/io";

// Operations that no page offers, for tests to run inside the built page (in
// Chromium and in the real window). Built apart by vite.hooks.config.ts and
// injected by the test; the page that ships never contains them. They share
// the page's bridge and local storage, not its modules' memory.

export interface PageHooks {
  resetPersonalization(): Promise<void>;
}

declare global {
  interface Window {
    __ONDARA_TEST_HOOKS__?: PageHooks;
  }
}

window.__ONDARA_TEST_HOOKS__ = {
  resetPersonalization: () => resetPersonalization(desktopIo),
};
