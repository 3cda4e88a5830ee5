// Every storage access is guarded: unavailable or failing storage only loses the setting.

export function readSetting(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeSetting(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Private mode, quota or disabled storage: the change is simply not remembered.
  }
}
