/** Bundles the analysis harness page into `outDir`. */
export function buildAnalysisHarness(outDir: string): Promise<void>;
