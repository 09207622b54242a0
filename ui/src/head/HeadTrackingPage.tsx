import { HeadTrackingPanel } from "./HeadTrackingPanel";

// The Headphones route until the Headphones page itself hosts the card.
export function HeadTrackingPage() {
  return (
    <>
      <h1>Headphones</h1>
      <h2>Head tracking</h2>
      <HeadTrackingPanel />
    </>
  );
}
