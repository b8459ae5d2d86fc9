import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { runStartupSequence } from './desktopStore.js'

// The start-up's steps as plain stand-ins; `devices` is what the list of other computers does.
function startupWorld({ signedIn, devices }) {
  const steps = []
  const step = (name, result) => () => {
    steps.push(name)
    return result
  }
  return {
    steps,
    store: {
      session: { restoreDesktopState: step('state'), detectLanHost: step('lanHost'), loggedIn: { value: signedIn } },
      folders: { refreshAuthorizedRoots: step('folders'), activeRootId: { value: '' } },
      connection: { tick: () => {}, connectDesktopSocket: step('socket') },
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
      ['state', 'lanHost', 'folders', 'socket', 'devices'], false],
    ['signed in, a device list that answers', true, Promise.resolve(), ['state', 'lanHost', 'folders', 'socket', 'devices'], true],
    ['signed out: neither', false, Promise.resolve(), ['state', 'lanHost', 'folders'], true],
  ])('%s', async (_, signedIn, devices, steps, finishes) => {
    const world = startupWorld({ signedIn, devices })
    let finished = false
    runStartupSequence(world.store).then(() => (finished = true))
    await vi.advanceTimersByTimeAsync(0)
    expect(world.steps).toEqual(steps)
    expect(finished).toBe(finishes)
  })
})
