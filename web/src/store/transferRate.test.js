import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createTransferRateSample, resetTransferRate, sampleTransferRate } from './transferRate.js'

describe('transfer rate estimate', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  // Each step: milliseconds since the previous sample, bytes done, the rate shown after it.
  const cases = [
    ['the first sample only primes', [[0, 5000, 0]]],
    ['a second sample 200 ms later gives the plain rate', [[0, 0, 0], [200, 1000, 5000]]],
    ['samples under 150 ms apart change nothing', [[0, 0, 0], [100, 1000, 0], [40, 2000, 0], [60, 3000, 3000 * 1000 / 200]]],
    ['later samples blend 0.65 old with 0.35 new', [[0, 0, 0], [1000, 1000, 1000], [1000, 4000, 0.65 * 1000 + 0.35 * 3000]]],
    ['a count that goes back restarts at 0', [[0, 0, 0], [500, 5000, 10000], [500, 1000, 0], [500, 2000, 2000]]],
    ['a stalled transfer lets the rate fall', [[0, 0, 0], [1000, 1000, 1000], [1000, 1000, 650]]],
    ['missing and negative counts read as 0', [[0, undefined, 0], [200, -50, 0], [200, 400, 2000]]],
  ]

  it.each(cases)('%s', (_, steps) => {
    const sample = createTransferRateSample()
    const rate = { value: 0 }
    resetTransferRate(sample, rate)
    for (const [advance, bytes, expected] of steps) {
      vi.advanceTimersByTime(advance)
      sampleTransferRate(sample, rate, bytes)
      expect(rate.value).toBeCloseTo(expected, 6)
    }
  })

  it('a reset forgets the smoothed rate and primes again', () => {
    const sample = createTransferRateSample()
    const rate = { value: 0 }
    resetTransferRate(sample, rate)
    sampleTransferRate(sample, rate, 0)
    vi.advanceTimersByTime(1000)
    sampleTransferRate(sample, rate, 8000)
    expect(rate.value).toBe(8000)
    resetTransferRate(sample, rate)
    expect(rate.value).toBe(0)
    vi.advanceTimersByTime(1000)
    sampleTransferRate(sample, rate, 9000)
    expect(rate.value).toBe(0)
    vi.advanceTimersByTime(1000)
    sampleTransferRate(sample, rate, 10000)
    expect(rate.value).toBe(1000)
  })
})
