// A smoothed bytes-per-second estimate from the byte counts of one transfer's progress.

// Samples closer together than this say more about timer jitter than about the rate.
export const MIN_SAMPLE_GAP_MS = 150
const KEPT_WEIGHT = 0.65
const NEW_WEIGHT = 0.35

function monotonicNow() {
  return performance.now()
}

export function createTransferRateSample() {
  return { lastBytes: Number.NaN, lastAt: monotonicNow(), smoothed: 0 }
}

export function resetTransferRate(sample, rate) {
  sample.lastBytes = Number.NaN
  sample.lastAt = monotonicNow()
  sample.smoothed = 0
  rate.value = 0
}

// The first sample after a reset only primes the estimate; so does a count that went back
// (a transfer restarted from an earlier offset).
export function sampleTransferRate(sample, rate, bytesDone) {
  const bytes = Math.max(Number(bytesDone) || 0, 0)
  const now = monotonicNow()
  if (!Number.isFinite(sample.lastBytes) || bytes < sample.lastBytes) {
    sample.lastBytes = bytes
    sample.lastAt = now
    sample.smoothed = 0
    rate.value = 0
    return
  }
  const elapsed = now - sample.lastAt
  if (elapsed < MIN_SAMPLE_GAP_MS) return
  const instant = ((bytes - sample.lastBytes) * 1000) / elapsed
  sample.smoothed = sample.smoothed > 0 ? KEPT_WEIGHT * sample.smoothed + NEW_WEIGHT * instant : instant
  sample.lastBytes = bytes
  sample.lastAt = now
  rate.value = Math.max(sample.smoothed, 0)
}
