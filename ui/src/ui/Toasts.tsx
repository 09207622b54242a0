import { useEffect, useState } from "react";
import { type Toast, subscribeToasts } from "../shell/toast";

export function Toasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  useEffect(() => subscribeToasts(setToasts), []);
  return (
    <div className="toasts" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast toast-${t.kind}`} role={t.kind === "error" ? "alert" : "status"}>
          <strong>{t.title}</strong>
          {t.message ? <span>{t.message}</span> : null}
          {t.action ? (
            <button type="button" onClick={t.action.run}>
              {t.action.label}
            </button>
          ) : null}
        </div>
      ))}
    </div>
  );
}
