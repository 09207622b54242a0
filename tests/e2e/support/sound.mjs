// Sound on the private server as a listener meets it: an output whose monitor
// is recorded, another application playing a known signal, and the measures
// taken of what comes out (levels, tones, loudness).
import { execFileSync, spawn } from 'node:child_process';

export const RATE = 48000;
const BLOCK = 480; // 10 ms

export const pactl = (...args) => execFileSync('pactl', args, { encoding: 'utf8' }).trim();

// A float stereo null sink at 48 kHz made the default output at 100 %;
// unload() removes it and gives the default back.
export function outputSink(name, description) {
  const before = pactl('get-default-sink');
  const module = pactl('load-module', 'module-null-sink', `sink_name=${name}`, 'format=float32le', `rate=${RATE}`,
    'channels=2', `sink_properties=device.description=${description}`);
  // pipewire-pulse knows the sink a moment after the load answers
  for (let i = 0; i < 100; i++) {
    try {
      pactl('set-default-sink', name);
      if (pactl('get-default-sink') === name) break;
    } catch { /* not known yet */ }
    execFileSync('sleep', ['0.05']);
  }
  pactl('set-sink-volume', name, '100%');
  return {
    name,
    unload() {
      try { pactl('set-default-sink', before); } catch { /* gone with the server */ }
      try { pactl('unload-module', module); } catch { /* gone with the server */ }
    },
  };
}

// One second of stereo float samples: a sine at each frequency with peak
// amplitude 10^(levelDb/20) (whole cycles, so the second repeats without a
// seam), plus pink noise at `noiseDb` dBFS RMS when given (same on both channels).
export function testSignal(freqs, levelDb, noiseDb = null) {
  const out = new Float32Array(RATE * 2);
  const amplitude = 10 ** (levelDb / 20);
  const mono = new Float64Array(RATE);
  freqs.forEach((f, k) => {
    const phase = (k * 2.399963) % (2 * Math.PI); // spread so the peaks do not line up
    for (let i = 0; i < RATE; i++) mono[i] += amplitude * Math.sin((2 * Math.PI * f * i) / RATE + phase);
  });
  if (noiseDb !== null) {
    const noise = pinkNoise(RATE, 7);
    const rms = Math.sqrt(noise.reduce((s, x) => s + x * x, 0) / noise.length);
    const gain = 10 ** (noiseDb / 20) / rms;
    for (let i = 0; i < RATE; i++) mono[i] += noise[i] * gain;
  }
  for (let i = 0; i < RATE; i++) out[2 * i] = out[2 * i + 1] = mono[i];
  return out;
}

// Pink noise by Paul Kellet's filter over a seeded white source.
function pinkNoise(n, seed) {
  let s = seed >>> 0;
  const white = () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 31 - 1;
  };
  const b = [0, 0, 0, 0, 0, 0, 0];
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const w = white();
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.969 * b[2] + w * 0.153852;
    b[3] = 0.8665 * b[3] + w * 0.3104856;
    b[4] = 0.55 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.016898;
    out[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
  }
  return out;
}

// Another application playing `period` (stereo float, repeated) to the
// default output as one long stream, fed as fast as the server takes it.
export function startPlayer(period, name = 'Journey Player') {
  const proc = spawn('pacat', ['--playback', '--format=float32le', `--rate=${RATE}`, '--channels=2',
    '--latency-msec=60', `--client-name=${name}`, `--stream-name=${name}`], { stdio: ['pipe', 'ignore', 'inherit'] });
  const chunk = Buffer.from(period.buffer, period.byteOffset, period.byteLength);
  let stopped = false;
  const feed = () => {
    while (!stopped && proc.stdin.write(chunk));
    if (!stopped) proc.stdin.once('drain', feed);
  };
  proc.stdin.on('error', () => {});
  feed();
  return {
    pid: proc.pid,
    stop() {
      stopped = true;
      proc.kill('SIGKILL');
    },
  };
}

// Records `sink`'s monitor for as long as it runs. Keeps the last
// `keepSeconds` of samples and, per 10 ms block, the mean power of the
// louder channel with the wall-clock time the block arrived.
export function recordMonitor(sink, keepSeconds = 6) {
  const proc = spawn('parec', [`--device=${sink}.monitor`, '--format=float32le', `--rate=${RATE}`, '--channels=2',
    '--raw', '--latency-msec=20'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const size = keepSeconds * RATE;
  const ring = { l: new Float32Array(size), r: new Float32Array(size) };
  const rec = { frames: 0, blocks: [], proc, waiters: new Set() };
  let rest = Buffer.alloc(0);
  let block = 0;
  let power = [0, 0];
  proc.stdout.on('data', (chunk) => {
    const now = Date.now();
    const data = rest.length ? Buffer.concat([rest, chunk]) : chunk;
    const frames = Math.floor(data.length / 8);
    for (let i = 0; i < frames; i++) {
      const l = data.readFloatLE(i * 8);
      const r = data.readFloatLE(i * 8 + 4);
      const at = rec.frames % size;
      ring.l[at] = l;
      ring.r[at] = r;
      rec.frames += 1;
      power[0] += l * l;
      power[1] += r * r;
      if (++block === BLOCK) {
        rec.blocks.push({ at: now - ((frames - i) * 1000) / RATE, power: Math.max(...power) / BLOCK });
        if (rec.blocks.length > 360000) rec.blocks.splice(0, 60000);
        block = 0;
        power = [0, 0];
      }
    }
    rest = data.subarray(frames * 8);
    for (const w of rec.waiters) w();
  });
  // The samples recorded from now on, once `ms` of them have arrived.
  rec.take = (ms) => {
    const start = rec.frames;
    const n = Math.round((ms * RATE) / 1000);
    if (n > size) throw new Error(`keeps only ${keepSeconds} s`);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        rec.waiters.delete(check);
        reject(new Error(`the monitor delivered ${rec.frames - start} of ${n} frames in ${ms + 5000} ms`));
      }, ms + 5000);
      const check = () => {
        if (rec.frames - start < n) return;
        rec.waiters.delete(check);
        clearTimeout(timer);
        const l = new Float32Array(n);
        const r = new Float32Array(n);
        for (let i = 0; i < n; i++) {
          const at = (start + i) % size;
          l[i] = ring.l[at];
          r[i] = ring.r[at];
        }
        resolve({ l, r });
      };
      rec.waiters.add(check);
    });
  };
  // Whether the last 150 ms were silent (no block above -180 dBFS).
  rec.quiet = () => rec.blocks.slice(-15).every((b) => b.power <= 1e-18);
  rec.stop = () => proc.kill();
  return rec;
}

export const db = (power) => (power > 0 ? 10 * Math.log10(power) : -Infinity);

// Mean power of a channel in dBFS (a full-scale sine reads -3.01).
export function rmsDb(x) {
  let s = 0;
  for (const v of x) s += v * v;
  return db(s / x.length);
}

// The amplitude of the sine at `freq` in `x` in dB re full scale (a sine of
// peak 10^(L/20) reads L): the median over 100 ms Hann-windowed single-bin
// transforms, so that a dropped or repeated block (a jump in phase) spoils
// one window, not the reading.
export function toneDb(x, freq, windowMs = 100) {
  const n = Math.round((windowMs * RATE) / 1000);
  const step = (2 * Math.PI * freq) / RATE;
  const readings = [];
  for (let start = 0; start + n <= x.length; start += n) {
    let re = 0;
    let im = 0;
    let wsum = 0;
    for (let i = 0; i < n; i++) {
      const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n);
      re += w * x[start + i] * Math.cos(step * i);
      im -= w * x[start + i] * Math.sin(step * i);
      wsum += w;
    }
    readings.push(20 * Math.log10((2 * Math.hypot(re, im)) / wsum + 1e-30));
  }
  readings.sort((a, b) => a - b);
  return readings[Math.floor(readings.length / 2)];
}

// ITU-R BS.1770 loudness of a stereo excerpt without gating, in LUFS: the
// K-weighting's two biquads at 48 kHz, then the summed mean square.
export function loudness({ l, r }) {
  const shelf = [1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585];
  const highpass = [1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621];
  const filter = (x, [b0, b1, b2, a1, a2]) => {
    const y = new Float64Array(x.length);
    let x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (let i = 0; i < x.length; i++) {
      const v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1; x1 = x[i]; y2 = y1; y1 = v;
      y[i] = v;
    }
    return y;
  };
  const meanSquare = (x) => {
    const y = filter(filter(x, shelf), highpass);
    let s = 0;
    for (const v of y) s += v * v;
    return s / y.length;
  };
  return -0.691 + db(meanSquare(l) + meanSquare(r));
}
