// The single decode-and-validate step for imported audio, and the bass role's WAV gate.
import { pickText } from "../shell/i18n";

export const maxFileBytes = 106954752;
export const maxDurationSeconds = 300;
const durationTolerance = 0.05;

/** A failure whose message is already in the interface language. */
function failure(pl: string, en: string): Error {
  return new Error(pickText(pl, en));
}

type OfflineContextConstructor = new (channels: number, length: number, rate: number) => BaseAudioContext;

function offlineContext(): OfflineContextConstructor | undefined {
  const scope = globalThis as { OfflineAudioContext?: OfflineContextConstructor; webkitOfflineAudioContext?: OfflineContextConstructor };
  return scope.OfflineAudioContext ?? scope.webkitOfflineAudioContext;
}

/**
 * Decodes a whole file at `rate` with the platform decoder and checks size, length and channels, in
 * that order, so an over-long six-channel file reports its length.
 */
export async function decodeAudioFile(file: Blob, rate: number): Promise<AudioBuffer> {
  const Context = offlineContext();
  if (!Context) throw failure("Przeglądarka nie udostępnia analizy audio.", "This browser does not support audio decoding.");
  if (file.size > maxFileBytes) throw failure("Wybierz plik audio o rozmiarze do 102 MiB.", "Choose an audio file up to 102 MiB.");
  let decoded: AudioBuffer;
  try {
    const bytes = await file.arrayBuffer();
    // One channel and one frame: the context only decodes; the result keeps the file's channels.
    decoded = await new Context(1, 1, rate).decodeAudioData(bytes);
  } catch {
    throw failure(
      "Nie udało się odczytać pliku. Spróbuj wyeksportować ścieżkę jako WAV PCM.",
      "Could not decode this file. Try exporting it as PCM WAV.",
    );
  }
  if (decoded.duration > maxDurationSeconds + durationTolerance) {
    throw failure("Wybierz ścieżkę o długości do 5 minut.", "Choose a track up to 5 minutes long.");
  }
  if (decoded.numberOfChannels > 2) throw failure("Wybierz ścieżkę mono lub stereo.", "Choose a mono or stereo track.");
  return decoded;
}

/** Bass files named .mid or .midi (any case) go to the MIDI import instead of the WAV gate. */
export function isMidiFileName(name: string): boolean {
  return /\.midi?$/i.test(name);
}

/** The bass role accepts only files that start with "RIFF" at 0 and "WAVE" at 8. */
export async function checkBassWav(file: Blob): Promise<void> {
  let head: Uint8Array;
  try {
    head = new Uint8Array(await file.slice(0, 12).arrayBuffer());
  } catch {
    head = new Uint8Array(0);
  }
  const text = (from: number) => String.fromCharCode(...head.subarray(from, from + 4));
  if (head.length < 12 || text(0) !== "RIFF" || text(8) !== "WAVE") {
    throw failure("Wybierz plik WAV lub MIDI z izolowaną ścieżką basu.", "Choose a WAV or MIDI file with an isolated bass track.");
  }
}
