// Writes src/hearing/headphones/curated.json: the curated presets' correction
// records, taken from public/headphones-autoeq.json by id, else by maker and
// model normalised as the picker's search does. A preset without a record is
// left out. Run from ui/: node scripts/curate-presets.mjs
import { readFileSync, writeFileSync } from "node:fs";

const PRESETS = [
  ["sony-wh1000xm5", "Sony", "WH-1000XM5", "wireless-anc"],
  ["sony-wh1000xm4", "Sony", "WH-1000XM4", "wireless-anc"],
  ["apple-airpods-max", "Apple", "AirPods Max", "wireless-anc"],
  ["bose-qc45", "Bose", "QuietComfort 45", "wireless-anc"],
  ["bose-qc-ultra", "Bose", "QuietComfort Ultra", "wireless-anc"],
  ["bose-nc700", "Bose", "Noise Cancelling Headphones 700", "wireless-anc"],
  ["sennheiser-momentum-4", "Sennheiser", "Momentum 4 Wireless", "wireless-anc"],
  ["sennheiser-hd600", "Sennheiser", "HD 600", "wired-open"],
  ["sennheiser-hd6xx", "Sennheiser", "HD 6XX", "wired-open"],
  ["sennheiser-hd550", "Sennheiser", "HD 550", "wired-open"],
  ["akg-k371", "AKG", "K371", "wired-closed"],
  ["akg-k712", "AKG", "K712", "wired-open"],
  ["hifiman-sundara", "HIFIMAN", "Sundara (post-2020 earpads)", "wired-open"],
  ["hifiman-edition-xs", "HIFIMAN", "Edition XS", "wired-open"],
  ["hifiman-ananda-nano", "HIFIMAN", "Ananda Nano", "wired-open"],
  ["beyerdynamic-dt770-pro", "Beyerdynamic", "DT 770 Pro (80 Ohm)", "wired-closed"],
  ["beyerdynamic-dt880", "Beyerdynamic", "DT 880", "wired-open"],
  ["beyerdynamic-dt900-pro-x", "Beyerdynamic", "DT 900 Pro X", "wired-open"],
  ["audio-technica-ath-m50x", "Audio-Technica", "ATH-M50x", "wired-closed"],
  ["beats-studio-pro", "Beats", "Studio Pro", "wireless-anc"],
  ["focal-elex", "Focal", "Elex", "wired-open"],
  ["grado-sr80", "Grado", "SR80e", "wired-open"],
  ["koss-porta-pro", "Koss", "Porta Pro", "wired-open"],
  ["fostex-t50rp-mk4", "Fostex", "T50RP MK4", "wired-open"],
  ["meze-109-pro", "Meze", "109 Pro", "wired-open"],
  ["philips-shp9500", "Philips", "SHP9500", "wired-open"],
  ["philips-fidelio-x2hr", "Philips", "Fidelio X2HR", "wired-open"],
];

const normalised = (brand, model) => `${brand} ${model}`.toLowerCase().replace(/[^a-z0-9]/g, "");
const records = JSON.parse(readFileSync("public/headphones-autoeq.json", "utf8"));
const out = [];
for (const [id, manufacturer, name, type] of PRESETS) {
  const record =
    records.find((r) => r.id === id) ?? records.find((r) => normalised(r.manufacturer, r.name) === normalised(manufacturer, name));
  if (!record) {
    console.log(`left out (no record): ${id}`);
    continue;
  }
  out.push({ id, name, manufacturer, type, source: record.source, preampGain: record.preampGain, filters: record.filters });
}
writeFileSync("src/hearing/headphones/curated.json", JSON.stringify(out, null, 1) + "\n");
console.log(`${out.length} presets`);
