export function writePcm16Wav(path: string, rate: number, channels: number, frames: number, sample: (i: number, channel: number) => number): string;
export function repeatWav(source: string, seconds: number, path: string, rate?: number): string;
