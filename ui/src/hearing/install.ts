import { provideHearing } from "../neighbours/hearing";
import { provideOnboarding, providePage } from "../shell/pages";
import { hasPersonalization, optionalAssessmentTaken, thresholdPredatesCurrent } from "./catalogue";
import { loadDatabase } from "./headphones/catalog";
import { DeviceWatcher } from "./headphones/bindings";
import { desktopIo } from "./io";
import { applySpatialProfile } from "./spatial_apply";
import { installTaste } from "./taste/install";
import { finishTestVolume } from "./test_volume";
import { HeadphonesPage } from "./ui/HeadphonesPage";
import { Onboarding } from "./ui/Onboarding";
import { installSignature } from "./signature/install";
import { PersonalizationPage, providePauseHooks } from "./ui/PersonalizationPage";

// Installs what the shell calls of the hearing assessments, the Signature
// (signature/) and the taste side (taste/).

export const deviceWatcher = new DeviceWatcher(desktopIo);

export function installHearing(): void {
  installSignature();
  provideHearing({
    finishTestVolume: () => finishTestVolume(desktopIo),
    hasPersonalization: () => hasPersonalization(),
    thresholdPredatesCurrent,
    optionalAssessmentTaken: () => optionalAssessmentTaken(),
    applySpatialProfile: () => applySpatialProfile(desktopIo),
    loadHeadphoneDatabase: async () => {
      await loadDatabase();
    },
    startOutputDeviceWatcher: () => deviceWatcher.start(),
  });
  installTaste();
  providePage("personalization", PersonalizationPage);
  providePage("headphones", HeadphonesPage);
  provideOnboarding(Onboarding);
  providePauseHooks({ pause: () => deviceWatcher.pause(), resume: () => deviceWatcher.resume() });
}
