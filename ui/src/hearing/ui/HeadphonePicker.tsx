import { useEffect, useState } from "react";
import { GENERIC_ID, GENERIC_LABEL, type SearchEntry, curatedEntries, loadDatabase, loadedDatabaseSize, lookup, search } from "../headphones/catalog";

// A searchable list of headphones: the curated presets and the correction
// database. onPick gets the entry, with id "generic" for Other / Generic.

const sized = (n: number) => n.toLocaleString("en-US");

function presetsFirst(first: readonly string[]): SearchEntry[] {
  const presets = curatedEntries();
  const leading = first.flatMap((id) => presets.filter((entry) => entry.id === id));
  return [...leading, ...presets.filter((entry) => !first.includes(entry.id))];
}

export function HeadphonePicker({
  currentId,
  onPick,
  initialQuery = "",
  first = [],
}: {
  // null: the generic choice is current; undefined: none is.
  currentId?: string | null;
  onPick: (entry: SearchEntry) => Promise<void> | void;
  initialQuery?: string;
  // Curated ids offered first, in this order, before the other presets.
  first?: readonly string[];
}) {
  const [list, setList] = useState<SearchEntry[] | null>(null);
  const [query, setQuery] = useState(initialQuery);
  const [switching, setSwitching] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    void loadDatabase().then((loaded) => alive && setList(loaded));
    return () => {
      alive = false;
    };
  }, []);

  const size = list && list.length > 0 ? loadedDatabaseSize() : 0;
  const rows: SearchEntry[] = query.trim() ? search(query, list ?? [], 60) : [...presetsFirst(first), { id: GENERIC_ID, brand: "", model: GENERIC_LABEL }];
  const current = currentId === undefined ? undefined : (currentId ?? GENERIC_ID);

  const pick = async (entry: SearchEntry) => {
    if (entry.id === current || switching) return;
    setSwitching(entry.id);
    try {
      await onPick(entry);
    } finally {
      setSwitching(null);
    }
  };

  return (
    <div className="picker-wrap">
      <input
        type="search"
        aria-label="Search headphones"
        placeholder={size > 0 ? `Search ${sized(size)} headphones…` : "Search headphones…"}
        value={query}
        onChange={(e) => setQuery(e.currentTarget.value)}
      />
      <div className="picker" role="listbox" aria-label="Headphones">
        {rows.length === 0 ? <p className="help">{size > 0 ? `No match in ${sized(size)} headphones` : "No match"}</p> : null}
        {rows.map((entry) => {
          const label = entry.id === GENERIC_ID ? GENERIC_LABEL : `${entry.brand} ${entry.model}`.trim();
          const fromDatabase = entry.source !== undefined && lookup(entry.id)?.source !== undefined;
          return (
            <button key={entry.id} type="button" role="option" aria-selected={entry.id === current} onClick={() => void pick(entry)}>
              <span>
                {entry.id === current ? "✓ " : ""}
                {label}
              </span>
              <span className="help">{switching === entry.id ? "Switching…" : fromDatabase ? entry.source : ""}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
