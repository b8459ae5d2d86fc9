import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createServingOverlay } from './servingOverlay.js'

function shown(overlay) {
  const { visible, transferId, fileName, savedBytes, totalBytes, percent } = overlay
  return {
    visible: visible.value,
    transferId: transferId.value,
    fileName: fileName.value,
    savedBytes: savedBytes.value,
    totalBytes: totalBytes.value,
    percent: percent.value,
  }
}

const CLOSED = { visible: false, transferId: '', fileName: '', savedBytes: 0, totalBytes: 0, percent: 0 }

describe('serving overlay', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it.each([
    ['a relay send resuming at a third', ['t1', 'a.mp4', 300, 100], { fileName: 'a.mp4', savedBytes: 100, totalBytes: 300, percent: 33 }],
    ['halves round up', ['t1', 'a', 200, 1], { savedBytes: 1, totalBytes: 200, percent: 1 }],
    ['done beyond the total stops at 100', ['t1', 'a', 10, 50], { percent: 100 }],
    ['no total shows 0 percent', ['t1', 'a', 0, 50], { totalBytes: 0, percent: 0 }],
    ['negative numbers count as 0', ['t1', 'a', -5, -5], { savedBytes: 0, totalBytes: 0, percent: 0 }],
    ['an empty name shows the default', ['t1', '', 10], { fileName: '共享文件', savedBytes: 0 }],
  ])('opens: %s', (_, args, expected) => {
    const overlay = createServingOverlay()
    overlay.openServingOverlay(...args)
    expect(shown(overlay)).toMatchObject({ visible: true, transferId: 't1', ...expected })
  })

  it('opens nothing without a transferId', () => {
    const overlay = createServingOverlay()
    overlay.openServingOverlay('', 'a', 10)
    expect(shown(overlay)).toEqual(CLOSED)
  })

  it.each([
    ['applies the record', { savedBytes: 40, totalBytes: 100, percent: 40 }, { savedBytes: 40, totalBytes: 100, percent: 40 }],
    ['never lowers the total', { savedBytes: 40, totalBytes: 50, percent: 80 }, { totalBytes: 100 }],
    ['raises the total', { savedBytes: 40, totalBytes: 400, percent: 10 }, { totalBytes: 400 }],
    ['clamps the percent', { savedBytes: 1, totalBytes: 1, percent: 180 }, { percent: 100 }],
    ['missing fields count as 0', {}, { savedBytes: 0, totalBytes: 100, percent: 0 }],
  ])('updates: %s', (_, record, expected) => {
    const overlay = createServingOverlay()
    overlay.openServingOverlay('t1', 'a', 100)
    overlay.updateServingOverlay('t1', record)
    expect(shown(overlay)).toMatchObject(expected)
  })

  it('belongs to the newest transfer: the older one neither updates nor closes it', () => {
    const overlay = createServingOverlay()
    overlay.openServingOverlay('old', 'old.bin', 100)
    overlay.openServingOverlay('new', 'new.bin', 100)
    overlay.updateServingOverlay('old', { savedBytes: 90, totalBytes: 100, percent: 90 })
    overlay.closeServingOverlay('old')
    expect(shown(overlay)).toMatchObject({ visible: true, transferId: 'new', savedBytes: 0 })
    overlay.closeServingOverlay('new')
    expect(shown(overlay)).toEqual(CLOSED)
    overlay.updateServingOverlay('new', { savedBytes: 5, totalBytes: 100, percent: 5 })
    expect(shown(overlay)).toEqual(CLOSED)
  })

  it('a LAN download closes 250 ms after its record at 100 %', () => {
    const overlay = createServingOverlay()
    const ended = vi.fn()
    overlay.watchLanDownload('d1', 'movie.mkv', 1000, ended)
    overlay.updateServingOverlay('d1', { savedBytes: 1000, totalBytes: 1000, percent: 100 })
    overlay.updateServingOverlay('d1', { savedBytes: 1000, totalBytes: 1000, percent: 100 })
    vi.advanceTimersByTime(249)
    expect(overlay.visible.value).toBe(true)
    vi.advanceTimersByTime(1)
    expect(shown(overlay)).toEqual(CLOSED)
    expect(overlay.isWatchedLanDownload('d1')).toBe(false)
    vi.advanceTimersByTime(1000)
    expect(ended).toHaveBeenCalledTimes(1)
  })

  it('a relay send at 100 % stays until its sender closes it', () => {
    const overlay = createServingOverlay()
    overlay.openServingOverlay('r1', 'a', 10)
    overlay.updateServingOverlay('r1', { savedBytes: 10, totalBytes: 10, percent: 100 })
    vi.advanceTimersByTime(1000)
    expect(overlay.visible.value).toBe(true)
  })

  it('a LAN download watch ends after 600 s and is not restarted by a second watch', () => {
    const overlay = createServingOverlay()
    overlay.watchLanDownload('d1', 'a', 10)
    vi.advanceTimersByTime(599_000)
    overlay.watchLanDownload('d1', 'other name', 99)
    expect(shown(overlay)).toMatchObject({ fileName: 'a', totalBytes: 10 })
    vi.advanceTimersByTime(1000)
    expect(shown(overlay)).toEqual(CLOSED)
  })

  it('finishing an unwatched transfer changes nothing', () => {
    const overlay = createServingOverlay()
    overlay.openServingOverlay('r1', 'a', 10)
    overlay.finishLanDownload('r1')
    overlay.finishLanDownload('unknown')
    expect(overlay.visible.value).toBe(true)
  })

  it('a new open resets the rate: the first record only primes it', () => {
    const overlay = createServingOverlay()
    overlay.openServingOverlay('t1', 'a', 10_000)
    overlay.updateServingOverlay('t1', { savedBytes: 1000, totalBytes: 10_000, percent: 10 })
    vi.advanceTimersByTime(500)
    overlay.updateServingOverlay('t1', { savedBytes: 2000, totalBytes: 10_000, percent: 20 })
    expect(overlay.rate.value).toBe(2000)
    // A record sooner than the estimator takes moves the bytes, not the rate.
    vi.advanceTimersByTime(100)
    overlay.updateServingOverlay('t1', { savedBytes: 2500, totalBytes: 10_000, percent: 25 })
    expect([overlay.savedBytes.value, overlay.percent.value, overlay.rate.value]).toEqual([2500, 25, 2000])
    overlay.openServingOverlay('t2', 'b', 10_000)
    expect(overlay.rate.value).toBe(0)
  })
})
