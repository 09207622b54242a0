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
        </div>
      ))}
    </div>
  );
}
