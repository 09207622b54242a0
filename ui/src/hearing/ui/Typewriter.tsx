import { useEffect, useState } from "react";

// Result texts appear one character at a time, or whole when the system
// asks for reduced motion.
export function Typewriter({ text, everyMs }: { text: string; everyMs: number }) {
  const reduced = typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  const [shown, setShown] = useState(reduced ? text.length : 0);
  useEffect(() => {
    if (reduced) {
      setShown(text.length);
      return;
    }
    setShown(0);
    const timer = setInterval(() => setShown((n) => (n >= text.length ? n : n + 1)), everyMs);
    return () => clearInterval(timer);
  }, [text, everyMs, reduced]);
  return (
    <p aria-label={text}>
      {text.slice(0, shown)}
    </p>
  );
}
