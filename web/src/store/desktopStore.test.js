import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { runStartupSequence } from './desktopStore.js'

// The start-up's steps as plain stand-ins; `devices` is what the list of other computers does.
function startupWorld({ signedIn, devices, folders = undefined }) {
  const steps = []
  const step = (name, result) => () => {
    steps.push(name)
    return typeof result === 'function' ? result() : result
  }
  return {
    steps,
    store: {
      session: { restoreDesktopState: step('state'), detectLanHost: step('lanHost'), loggedIn: { value: signedIn } },
      folders: { refreshAuthorizedRoots: step('folders', folders), activeRootId: { value: '' } },
      // "settled": the header's status is the socket's own from then on.
      connection: { tick: () => {}, connectDesktopSocket: step('socket'), settleStatus: step('settled') },
      visitors: { refreshVisitors: () => {} },
      remote: { refreshRemoteDevices: step('devices', devices) },
    },
  }
}

describe('start-up', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  test.each([
    ['signed in, a device list that never answers: the socket connects all the same', true, new Promise(() => {}),
      ['state', 'lanHost', 'folders', 'socket', 'settled', 'devices'], false],
    ['signed in, a device list that answers', true, Promise.resolve(), ['state', 'lanHost', 'folders', 'socket', 'settled', 'devices'], true],
    ['signed out: neither', false, Promise.resolve(), ['state', 'lanHost', 'folders', 'settled'], true],
    ['a folder list that fails: the status settles as not connected', true, Promise.resolve(), ['state', 'lanHost', 'folders', 'settled'], true,
      () => Promise.reject(new Error('授权目录状态被占用。'))],
  ])('%s', async (_, signedIn, devices, steps, finishes, folders) => {
    const world = startupWorld({ signedIn, devices, folders })
    let finished = false
    runStartupSequence(world.store).then(() => (finished = true))
    await vi.advanceTimersByTimeAsync(0)
    expect(world.steps).toEqual(steps)
    expect(finished).toBe(finishes)
  })
})
