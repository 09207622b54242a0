import qrcode from "qrcode-generator";
import { useEffect, useState } from "react";
import { toast } from "../shell/toast";
import { readText } from "../store/local";
import { type RemoteInfo, pairingText, reachableHost, regeneratePairing, startRemote, stopRemote } from "./remote";

export const PAIRING_WIDTH = 220;

// The pairing code as an inline image, one module of quiet margin.
export function pairingImage(info: RemoteInfo): string {
  const qr = qrcode(0, "M");
  qr.addData(pairingText(info));
  qr.make();
  const cell = Math.max(1, Math.floor(PAIRING_WIDTH / (qr.getModuleCount() + 2)));
  return qr.createDataURL(cell, cell);
}

export const NO_NETWORK_TEXT =
  "This computer is on no local network, so a phone cannot reach this address. Join your phone's network, then switch the remote off and on again.";

// Where the phone connects: the local-network address, or loopback with the
// reason no phone can use it.
function PairingAddress({ info }: { info: RemoteInfo }) {
  const reachable = reachableHost(info);
  return (
    <>
      <p className="address">{`${reachable ?? info.host}:${info.port}`}</p>
      {reachable ? null : (
        <p className="warning" role="status">
          {NO_NETWORK_TEXT}
        </p>
      )}
    </>
  );
}

export function PhoneRemoteCard() {
  const [on, setOn] = useState(() => readText("kq_remote_enabled") === "1");
  const [info, setInfo] = useState<RemoteInfo | null>(null);

  const start = async () => {
    const answer = await startRemote();
    if (!answer) {
      setOn(false);
      toast.error("Could not start the remote server");
      return;
    }
    setInfo(answer);
  };

  useEffect(() => {
    if (readText("kq_remote_enabled") === "1") void start();
  }, []);

  const toggle = async (next: boolean) => {
    setOn(next);
    if (next) await start();
    else {
      setInfo(null);
      await stopRemote();
    }
  };

  const regenerate = async () => {
    const answer = await regeneratePairing();
    if (!answer) return;
    setInfo(answer);
    toast.info("New pairing code", { message: "Previously paired phones are disconnected." });
  };

  return (
    <section className="card" aria-labelledby="phone-remote-title">
      <h3 id="phone-remote-title">Phone remote</h3>
      <label className="switch">
        <input type="checkbox" role="switch" checked={on} onChange={(e) => void toggle(e.currentTarget.checked)} />
        <span>Control from your phone</span>
      </label>
      <p className="help">Your firewall may ask to allow Ondara on the local network the first time.</p>
      {on && info ? (
        <>
          <img src={pairingImage(info)} alt="Pairing code" width={PAIRING_WIDTH} height={PAIRING_WIDTH} />
          <p>Scan this code in the Ondara mobile app to pair.</p>
          <PairingAddress info={info} />
          <button type="button" onClick={() => void regenerate()}>
            New pairing code
          </button>
        </>
      ) : null}
    </section>
  );
}
