// Built-in level data: headphone sensitivities, output-device levels at full
// scale and the name-based sensitivity guesses. Only the few examples whose
// numbers are known are held (see README); everything else falls to the name
// table and then to the 104 dB coarse fallback.

export interface HeadphoneLevelRecord {
  db_spl_per_vrms: number;
  source: string;
  measured: boolean;
  url: string;
  reports: number;
  impedance_ohm?: number;
  spread_db?: number;
  mode?: string;
  same_as?: string;
}

export interface SourceLevelRecord {
  match: string[];
  dbv_fs: number;
  source: string;
  name: string;
  url: string;
}

export interface SplRecord {
  db_spl_fs: number;
}

export interface LevelTables {
  headphones: Record<string, HeadphoneLevelRecord>;
  sources: SourceLevelRecord[];
  chains: Record<string, SplRecord>;
  endpoint: Record<string, SplRecord>;
}

export interface LevelDatabase extends LevelTables {
  default_builtin_dbv: number;
  manual: LevelTables;
}

const headphone = (db: number, extra: Partial<HeadphoneLevelRecord> = {}): HeadphoneLevelRecord => ({
  db_spl_per_vrms: db,
  source: "",
  measured: false,
  url: "",
  reports: 1,
  ...extra,
});

const source = (match: string[], dbv: number, name = ""): SourceLevelRecord => ({ match, dbv_fs: dbv, source: "", name, url: "" });

export const LEVEL_DATABASE: LevelDatabase = {
  default_builtin_dbv: 1,
  headphones: {
    "sennheiser-hd600": headphone(105.1, { reports: 3, spread_db: 4.8, impedance_ohm: 352.1 }),
    "apple-earpods": headphone(119.2),
    "akg-k702": headphone(99.8),
    "sony-wh1000xm4": headphone(115.7, { measured: true, impedance_ohm: 34.2 }),
  },
  sources: [
    source(["asus", "essence", "one"], 4.9, "ASUS Essence One"),
    source(["asus", "xonar", "u7", "rear"], -11.7),
    source(["jcally", "jm6"], -0.3),
  ],
  chains: {},
  endpoint: {},
  manual: { headphones: {}, sources: [], chains: {}, endpoint: {} },
};

// [words that must all occur in the lower-cased name, dB SPL per V RMS]
export const NAME_GUESSES: Array<[string[], number]> = [
  [["hd", "800"], 102], [["hd", "660"], 104], [["hd", "650"], 103], [["hd", "600"], 102], [["hd", "560"], 110],
  [["hd", "58"], 104], [["sundara"], 109], [["ananda"], 113], [["edition xs"], 109], [["he400"], 108],
  [["arya"], 108], [["lcd-2"], 111], [["lcd-x"], 116], [["dt", "770"], 107], [["dt", "990"], 107],
  [["dt", "880"], 106], [["dt", "1990"], 107], [["k701"], 105], [["k702"], 105], [["k371"], 114],
  [["k361"], 112], [["m50x"], 113], [["m40x"], 112], [["srh840"], 111], [["porta pro"], 114],
  [["ksc75"], 113], [["grado", "sr"], 113], [["focal", "clear"], 110], [["focal", "elex"], 110], [["night owl"], 113],
  [["wh-1000"], 108], [["qc", "35"], 108], [["qc45"], 108], [["momentum"], 110], [["crusher"], 110],
  [["iem"], 118], [["chu"], 119], [["zero"], 118], [["aria"], 118], [["starfield"], 118],
  [["hexa"], 116], [["er2"], 112], [["er4"], 112],
];

export const COARSE_SPL = 104;
