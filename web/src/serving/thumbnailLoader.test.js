import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { createThumbnailLoader, thumbnailKey } from './thumbnailLoader.js'
import { deferred, fakeInvoke, settle } from '../testing/fakeNative.js'

const image = (name, modified = '1') => ({ name, kind: 'image', relative_path: name, modified_at: modified })
const doc = (name) => ({ name, kind: 'document', relative_path: name, modified_at: '1' })

function setup(answer = ({ relativePath }) => `data:image/png;base64,${relativePath}`) {
  const invoke = fakeInvoke({ read_file_thumbnail_data_url: answer })
  const activeRootId = ref('/r')
  let frames = 0
  const loader = createThumbnailLoader({ invoke, activeRootId, nextFrame: async () => { frames += 1 } })
  // The picture the panel shows for an entry of the folder being viewed.
  const shown = (entry) => loader.thumbnails.get(thumbnailKey(activeRootId.value, entry))
  return { invoke, activeRootId, loader, shown, frames: () => frames }
}

describe('thumbnail loader', () => {
  it('fetches each image once, in order, skipping other kinds, yielding after every fourth', async () => {
    const t = setup()
    const entries = [image('a'), doc('b'), image('c'), image('d'), image('e'), image('f')]
    await t.loader.loadThumbnails(entries)
    await t.loader.loadThumbnails(entries)
    expect(t.invoke.callsOf('read_file_thumbnail_data_url').map((a) => a.relativePath)).toEqual(['a', 'c', 'd', 'e', 'f'])
    expect(t.shown(image('c'))).toBe('data:image/png;base64,c')
    expect(t.shown(doc('b'))).toBeUndefined()
    expect(t.frames()).toBe(2)
  })

  it('asks again for a file whose modification time changed', async () => {
    const t = setup()
    await t.loader.loadThumbnails([image('a', '1')])
    await t.loader.loadThumbnails([image('a', '2')])
    expect(t.invoke.callsOf('read_file_thumbnail_data_url')).toHaveLength(2)
  })

  it('a newer run ends the older walk; failures and answers for a folder left are not kept', async () => {
    const first = deferred()
    const t = setup(({ relativePath }) => (relativePath === 'a' ? first.promise : Promise.reject('缩略图生成失败')))
    const older = t.loader.loadThumbnails([image('a'), image('b')])
    await settle()
    const newer = t.loader.loadThumbnails([image('c')])
    await newer
    t.activeRootId.value = '/other'
    first.resolve('data:a')
    await older
    expect(t.invoke.callsOf('read_file_thumbnail_data_url').map((a) => a.relativePath)).toEqual(['a', 'c'])
    t.activeRootId.value = '/r'
    expect(t.shown(image('a'))).toBeUndefined()
    expect(t.shown(image('c'))).toBeUndefined()
  })
})
