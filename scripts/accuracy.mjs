// Transcription and separation accuracy over the shared fixtures: a measurement, not a test.
// Runs varnok-cli on every fixture from the bass stem and through separation of the mix, and prints
// note scores, tempo and the separated bass's SDR beside a 150 Hz low-pass of the mix.
//
//   node scripts/accuracy.mjs [--fixtures DIR] [--notes NAME] [--only NAME] [--fresh]
//
// --notes NAME prints the per-note diagnosis of that fixture (NAME, or NAME:dsp for the separated path).
// Separation results are kept under build/accuracy/ and reused unless --fresh (after a change to the separation).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

const root = resolve(new URL('..', import.meta.url).pathname);
const cli = join(root, 'build/native/varnok-cli');
const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const fixtures = resolve(option('--fixtures') ?? join(root, '../shared/fixtures'));
const notesOf = option('--notes');
const only = option('--only');
const fresh = args.includes('--fresh');
const workDir = join(root, 'build/accuracy');

const onsetTolerance = 0.05;

function readWav(path) {
  const b = readFileSync(path);
  if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') throw new Error(`${path}: not a WAV file`);
  let at = 12;
  let format = null;
  while (at + 8 <= b.length) {
    const id = b.toString('ascii', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    const body = at + 8;
    if (id === 'fmt ') {
      let tag = b.readUInt16LE(body);
      if (tag === 0xfffe) tag = b.readUInt16LE(body + 24);
      format = { tag, channels: b.readUInt16LE(body + 2), rate: b.readUInt32LE(body + 4), bits: b.readUInt16LE(body + 14) };
    } else if (id === 'data') {
      if (!format) throw new Error(`${path}: data before format`);
      const { tag, channels, bits } = format;
      const width = bits / 8;
      const frames = Math.floor(Math.min(size, b.length - body) / (width * channels));
      const out = Array.from({ length: channels }, () => new Float32Array(frames));
      for (let i = 0; i < frames; ++i) {
        for (let c = 0; c < channels; ++c) {
          const p = body + (i * channels + c) * width;
          out[c][i] = tag === 3 ? b.readFloatLE(p) : bits === 16 ? b.readInt16LE(p) / 32768 : b.readInt32LE(p) / 2147483648;
        }
      }
      return { rate: format.rate, channels: out };
    }
    at = body + size + (size & 1);
  }
  throw new Error(`${path}: no data chunk`);
}

function mono(wav) {
  if (wav.channels.length === 1) return wav.channels[0];
  const [l, r] = wav.channels;
  const m = new Float32Array(l.length);
  for (let i = 0; i < l.length; ++i) m[i] = (l[i] + r[i]) / 2;
  return m;
}

// Fourth-order Butterworth low-pass run forward and backward (zero phase).
function lowPass(x, rate, cutoff) {
  const out = Float64Array.from(x);
  const biquad = (q) => {
    const w = (2 * Math.PI * cutoff) / rate;
    const alpha = Math.sin(w) / (2 * q);
    const c = Math.cos(w);
    const a0 = 1 + alpha;
    const b0 = (1 - c) / 2 / a0, b1 = (1 - c) / a0, b2 = b0, a1 = (-2 * c) / a0, a2 = (1 - alpha) / a0;
    const run = (from, to, step) => {
      let z1 = 0, z2 = 0;
      for (let i = from; i !== to; i += step) {
        const v = out[i];
        const y = b0 * v + z1;
        z1 = b1 * v - a1 * y + z2;
        z2 = b2 * v - a2 * y;
        out[i] = y;
      }
    };
    run(0, out.length, 1);
    run(out.length - 1, -1, -1);
  };
  biquad(0.5412);
  biquad(1.3066);
  return out;
}

function sdr(reference, estimate) {
  let s = 0, e = 0;
  const n = Math.min(reference.length, estimate.length);
  for (let i = 0; i < n; ++i) {
    s += reference[i] * reference[i];
    const d = reference[i] - estimate[i];
    e += d * d;
  }
  return 10 * Math.log10(Math.max(1e-20, s) / Math.max(1e-20, e));
}

// Greedy one-to-one matching by onset distance among pairs of equal pitch (within 50 cents: equal MIDI).
function match(truth, found, pitchOffset = 0, withOffset = false) {
  const pairs = [];
  for (let i = 0; i < truth.length; ++i) {
    for (let j = 0; j < found.length; ++j) {
      if (found[j].midi !== truth[i].midi + pitchOffset) continue;
      const d = Math.abs(found[j].start - truth[i].start);
      if (d > onsetTolerance + 1e-9) continue;
      if (withOffset) {
        const tolerance = Math.max(0.05, 0.2 * (truth[i].end - truth[i].start));
        if (Math.abs(found[j].end - truth[i].end) > tolerance + 1e-9) continue;
      }
      pairs.push([d, i, j]);
    }
  }
  pairs.sort((a, b) => a[0] - b[0]);
  const t = new Array(truth.length).fill(-1), f = new Array(found.length).fill(-1);
  for (const [, i, j] of pairs) {
    if (t[i] < 0 && f[j] < 0) {
      t[i] = j;
      f[j] = i;
    }
  }
  return { t, f, count: t.filter((j) => j >= 0).length };
}

const f1 = (count, nTruth, nFound) => (nTruth + nFound === 0 ? 1 : (2 * count) / (nTruth + nFound));

function score(truth, found) {
  const onset = match(truth, found);
  const both = match(truth, found, 0, true);
  // An octave error: a true note missed at its pitch but found an octave off at its onset.
  let octave = 0;
  const missed = truth.filter((_, i) => onset.t[i] < 0);
  const spare = found.filter((_, j) => onset.f[j] < 0);
  for (const offset of [-24, -12, 12, 24]) {
    const m = match(missed, spare, offset);
    octave += m.count;
    for (let i = missed.length - 1; i >= 0; --i) if (m.t[i] >= 0) missed.splice(i, 1);
    const used = new Set(m.t.filter((j) => j >= 0));
    for (let j = spare.length - 1; j >= 0; --j) if (used.has(j)) spare.splice(j, 1);
  }
  let error = 0;
  for (let i = 0; i < truth.length; ++i) if (onset.t[i] >= 0) error += found[onset.t[i]].start - truth[i].start;
  return {
    f1: f1(onset.count, truth.length, found.length),
    f1Offset: f1(both.count, truth.length, found.length),
    octave: truth.length ? octave / truth.length : 0,
    onsetError: onset.count ? error / onset.count : NaN,
    truth: truth.length,
    found: found.length,
  };
}

// What became of each true note, to see where the score is lost.
function diagnose(truth, found) {
  const onset = match(truth, found);
  const rows = [];
  const tally = {};
  for (let i = 0; i < truth.length; ++i) {
    const n = truth[i];
    let kind;
    let detail = '';
    if (onset.t[i] >= 0) {
      kind = 'found';
      detail = `${((found[onset.t[i]].start - n.start) * 1000).toFixed(0)} ms`;
    } else {
      const near = found.filter((x) => Math.abs(x.start - n.start) <= onsetTolerance);
      const samePitch = found.filter((x) => x.midi === n.midi);
      const late = samePitch.find((x) => x.start - n.start > onsetTolerance && x.start - n.start <= 0.2);
      const early = samePitch.find((x) => n.start - x.start > onsetTolerance && n.start - x.start <= 0.2 && x.end > n.start);
      const spanning = samePitch.find((x) => x.start < n.start - onsetTolerance && x.end > n.start + 0.02);
      const octave = near.find((x) => Math.abs(x.midi - n.midi) % 12 === 0);
      if (octave) {
        kind = 'octave';
        detail = `${octave.midi}`;
      } else if (late) {
        kind = 'late';
        detail = `${((late.start - n.start) * 1000).toFixed(0)} ms`;
      } else if (spanning) {
        kind = 'merged';
        detail = `into ${spanning.start.toFixed(2)}`;
      } else if (early) {
        kind = 'early';
        detail = `${((early.start - n.start) * 1000).toFixed(0)} ms`;
      } else if (near.length) {
        kind = 'wrong pitch';
        detail = near.map((x) => x.midi).join(',');
      } else {
        kind = 'missed';
      }
    }
    // Split: more than one found onset inside the true note at its pitch.
    const pieces = found.filter((x) => x.midi === n.midi && x.start > n.start + onsetTolerance && x.start < n.end - 0.02);
    if (pieces.length) detail += ` split×${pieces.length + 1}`;
    tally[kind] = (tally[kind] ?? 0) + 1;
    rows.push(`${n.start.toFixed(3).padStart(7)} ${String(n.midi).padStart(3)} ${(n.end - n.start).toFixed(2)}  ${kind} ${detail}`);
  }
  const extra = found.filter((_, j) => onset.f[j] < 0);
  return { rows, tally, extra };
}

function runCli(argv) {
  return execFileSync(cli, argv, { encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'pipe'] });
}

function transcribe(bass, source, kick) {
  const argv = ['transcribe', bass, '--source', source];
  if (kick) argv.push('--kick', kick);
  return JSON.parse(runCli(argv));
}

/** The tempo a whole recording gives (the track inspection a full song or backing gets in the studio). */
function trackBpm(file) {
  return JSON.parse(runCli(['inspect-kick', file])).bpm;
}

function separated(name, mix) {
  const dir = join(workDir, name.replace(/\//g, '_'));
  const done = join(dir, 'kick.wav');
  if (fresh || !existsSync(done)) {
    mkdirSync(dir, { recursive: true });
    runCli(['separate', mix, '--out', dir]);
  }
  return { bass: join(dir, 'bass.wav'), noBass: join(dir, 'no_bass.wav'), kick: join(dir, 'kick.wav') };
}

function separationQuality(folder, out) {
  const mixWav = readWav(join(folder, 'mix.wav'));
  const bassWav = readWav(join(folder, 'bass.wav'));
  const truth = mono(bassWav);
  const got = readWav(out.bass).channels[0];
  const low = lowPass(mono(mixWav), mixWav.rate, 150);
  // The rest: mix − bass per channel against the no-bass output.
  const noBass = readWav(out.noBass).channels;
  let restSdr = 0;
  for (let c = 0; c < 2; ++c) {
    const m = mixWav.channels[Math.min(c, mixWav.channels.length - 1)];
    const b = bassWav.channels[Math.min(c, bassWav.channels.length - 1)];
    const rest = new Float32Array(m.length);
    for (let i = 0; i < m.length; ++i) rest[i] = m[i] - b[i];
    restSdr += sdr(rest, noBass[Math.min(c, noBass.length - 1)]) / 2;
  }
  return { bass: sdr(truth, got), lowPass: sdr(truth, low), rest: restSdr };
}

function fixtureList() {
  const list = [];
  for (const name of ['song-acoustic-bass', 'bass-fingered']) if (existsSync(join(fixtures, name, 'truth.json'))) list.push(name);
  const dev = join(fixtures, 'dev-songs');
  if (existsSync(dev)) for (const d of readdirSync(dev).sort()) if (existsSync(join(dev, d, 'truth.json'))) list.push(`dev-songs/${d}`);
  return list;
}

const pct = (x) => (Number.isFinite(x) ? x.toFixed(3) : '  -  ');
const ms = (x) => (Number.isFinite(x) ? `${(x * 1000).toFixed(0)}` : '-');
const db = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');

if (!existsSync(cli)) {
  console.error(`accuracy: ${cli} is missing; run make build first`);
  process.exit(1);
}

const rows = [];
for (const name of fixtureList()) {
  if (only && !name.includes(only)) continue;
  const folder = join(fixtures, name);
  const truthFile = JSON.parse(readFileSync(join(folder, 'truth.json'), 'utf8'));
  const truth = truthFile.notes.map((n) => ({ midi: n.midi, start: n.start, end: n.end }));
  const stem = transcribe(join(folder, 'bass.wav'), 'stem');
  const row = { name: name.replace('dev-songs/', ''), dev: name.startsWith('dev-songs/'), bpm: truthFile.bpm };
  row.stem = score(truth, stem.notes);
  row.stemBpm = stem.bpm;
  row.stemKicks = stem.kicks.length;
  if (notesOf === name.replace('dev-songs/', '')) {
    const d = diagnose(truth, stem.notes);
    console.log(`${name} from the stem: ${JSON.stringify(d.tally)}, ${d.extra.length} extra`);
    console.log(d.rows.join('\n'));
    console.log('extra:', d.extra.map((x) => `${x.start.toFixed(3)}:${x.midi}(${(x.end - x.start).toFixed(2)})`).join(' '));
  }
  // A loaded full song shows its own estimate; the bass's counts only where there is no full song.
  row.songBpm = existsSync(join(folder, 'mix.wav')) ? trackBpm(join(folder, 'mix.wav')) : stem.bpm;
  if (existsSync(join(folder, 'mix.wav'))) {
    const out = separated(name, join(folder, 'mix.wav'));
    const dsp = transcribe(out.bass, 'dsp', out.kick);
    row.dsp = score(truth, dsp.notes);
    row.dspEmpty = dsp.notes.length === 0;
    row.sep = separationQuality(folder, out);
    if (notesOf === `${name.replace('dev-songs/', '')}:dsp`) {
      const d = diagnose(truth, dsp.notes);
      console.log(`${name} separated: ${JSON.stringify(d.tally)}, ${d.extra.length} extra`);
      console.log(d.rows.join('\n'));
      console.log('extra:', d.extra.map((x) => `${x.start.toFixed(3)}:${x.midi}(${(x.end - x.start).toFixed(2)})`).join(' '));
    }
  }
  rows.push(row);
}

const head =
  'fixture                        notes | stem F1  F1+off  oct   onset ms | bpm true est kicks | dsp F1  F1+off  oct   onset ms | SDR bass  LP150  diff  rest';
console.log(head);
console.log('-'.repeat(head.length));
const bpmText = (est, truthBpm) => {
  if (est == null) return '  none';
  const off = Math.abs(est - truthBpm) / truthBpm > 0.04 ? '!' : ' ';
  return `${String(est).padStart(5)}${off}`;
};
for (const r of rows) {
  const s = r.stem;
  const d = r.dsp;
  let line = `${r.name.padEnd(30)} ${String(s.truth).padStart(5)} | ${pct(s.f1)}  ${pct(s.f1Offset)}  ${(s.octave * 100).toFixed(0).padStart(3)}%  ${ms(s.onsetError).padStart(5)} | ${String(r.bpm).padStart(8)}${bpmText(r.stemBpm, r.bpm)} ${String(r.stemKicks).padStart(4)} |`;
  if (d) {
    line += ` ${pct(d.f1)}  ${pct(d.f1Offset)}  ${(d.octave * 100).toFixed(0).padStart(3)}%  ${ms(d.onsetError).padStart(5)}${r.dspEmpty ? ' EMPTY' : ''} | ${db(r.sep.bass).padStart(8)} ${db(r.sep.lowPass).padStart(6)} ${db(r.sep.bass - r.sep.lowPass).padStart(5)} ${db(r.sep.rest).padStart(5)}`;
  }
  console.log(line);
}
const mean = (list, pick) => {
  const v = list.map(pick).filter(Number.isFinite);
  return v.length ? v.reduce((a, b) => a + b, 0) / v.length : NaN;
};
const dev = rows.filter((r) => r.dev);
if (dev.length) {
  console.log('-'.repeat(head.length));
  console.log(
    `${'mean over dev-songs'.padEnd(36)} | ${pct(mean(dev, (r) => r.stem.f1))}  ${pct(mean(dev, (r) => r.stem.f1Offset))}  ${(mean(dev, (r) => r.stem.octave) * 100).toFixed(1).padStart(4)}% ${ms(mean(dev, (r) => r.stem.onsetError)).padStart(5)} |${' '.repeat(19)} | ${pct(mean(dev, (r) => r.dsp?.f1))}  ${pct(mean(dev, (r) => r.dsp?.f1Offset))}  ${(mean(dev, (r) => r.dsp?.octave) * 100).toFixed(1).padStart(4)}% ${ms(mean(dev, (r) => r.dsp?.onsetError)).padStart(5)} | ${db(mean(dev, (r) => r.sep?.bass)).padStart(8)} ${db(mean(dev, (r) => r.sep?.lowPass)).padStart(6)} ${db(mean(dev, (r) => r.sep && r.sep.bass - r.sep.lowPass)).padStart(5)} ${db(mean(dev, (r) => r.sep?.rest)).padStart(5)}`,
  );
}
const tempoLine = (label, pick) => {
  const misses = rows.filter((r) => pick(r) == null || Math.abs(pick(r) - r.bpm) / r.bpm > 0.04);
  const text = misses.map((r) => `${r.name} ${pick(r) ?? 'none'} for ${r.bpm}`).join(', ');
  console.log(`${label} within 4 %: ${rows.length - misses.length}/${rows.length}${misses.length ? ` (misses: ${text})` : ''}`);
};
tempoLine('tempo from the bass stem', (r) => r.stemBpm);
tempoLine('song tempo shown (the full song\'s estimate, else the bass\'s)', (r) => r.songBpm);
