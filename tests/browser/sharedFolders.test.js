// The shared folders on the desktop route: adding, renaming and removing them, browsing,
// drops into the folder being viewed, and the entry grid, against the fake native side.
import { describe, expect, test } from 'vitest'
import { keepScreenshot, nativeCalls, pageTimersPassed, useHarness } from './harness.js'
import { DOCS, PHOTOS, entry, signedInWithFolders as seedWith } from './desktop_seed.js'

const harness = useHarness()
const openDesktop = (seed) => harness.openDesktop(seed)

const rootNames = (page) => page.locator('.root-item .root-name').allTextContents()
// Thumbnails come one at a time with a frame between every four: give a loaded machine time.
const THUMBNAILS_WAIT = { timeout: 15_000 }
const entryNames = (page) => page.locator('.entry-card .entry-name').allTextContents()

describe('shared folders on the desktop route', () => {
  test('a folder is added, renamed and removed', async () => {
    const { page, errors } = await openDesktop(seedWith({ listings: { '/home/u/新资料|': [entry('note.txt')] } }))
    await expect.poll(() => entryNames(page)).toEqual(['trip', 'a.jpg'])

    await page.evaluate(() => window.__fakeNative.queueDialogAnswer('/home/u/新资料'))
    await page.locator('.add-root-button').click()
    await expect.poll(() => rootNames(page)).toEqual(['photos', 'docs', '新资料'])
    await expect.poll(() => page.locator('.root-item.active .root-name').textContent()).toBe('新资料')
    await expect.poll(() => entryNames(page)).toEqual(['note.txt'])

    await page.locator('.root-item.active .root-more').click()
    await page.locator('.root-menu button', { hasText: '重命名' }).click()
    await expect.poll(() => page.locator('.rename-input').inputValue()).toBe('新资料')
    await page.locator('.rename-input').fill('  工作资料  ')
    await page.locator('.rename-dialog button', { hasText: '保存' }).click()
    await expect.poll(() => rootNames(page)).toEqual(['photos', 'docs', '工作资料'])
    expect(await page.locator('.rename-dialog').count()).toBe(0)

    await page.locator('.remove-root').click()
    await expect.poll(() => page.locator('.confirm-modal-message').textContent())
      .toBe('确定要移除授权目录「工作资料」吗？移除后手机端和已授权电脑都无法再访问该文件夹。')
    await page.locator('.modal-ok').click()
    await expect.poll(() => rootNames(page)).toEqual(['photos', 'docs'])
    await expect.poll(() => entryNames(page)).toEqual(['trip', 'a.jpg'])
    expect(errors).toEqual([])
  })

  test('a failed removal shows its error and keeps the folder', async () => {
    const { page } = await openDesktop(seedWith({ failures: { remove_authorized_root: '配置保存失败：Permission denied (os error 13)' } }))
    await page.locator('.remove-root').click()
    await page.locator('.modal-ok').click()
    await expect.poll(() => page.locator('.toast.show.error').textContent()).toContain('配置保存失败：Permission denied (os error 13)')
    expect(await rootNames(page)).toEqual(['photos', 'docs'])
  })

  test('files dropped on the panel are copied into the viewed folder, which is listed again', async () => {
    const { page } = await openDesktop(seedWith())
    await page.locator('.entry-card', { hasText: 'trip' }).click()
    await expect.poll(() => entryNames(page)).toEqual(['b.jpg'])
    const box = await page.locator('.local-panel').boundingBox()
    const position = { x: box.x + box.width / 2, y: box.y + box.height / 2 }
    await page.evaluate((at) => {
      window.__PALOMIR__.__event('palomir://drag-enter', { paths: ['/tmp/x.txt'], position: at })
    }, position)
    await expect.poll(() => page.locator('.drop-overlay').count()).toBe(1)
    await page.evaluate((at) => {
      window.__PALOMIR__.__event('palomir://drag-drop', { paths: ['/tmp/new.txt', '/tmp/album', '/tmp/new.txt'], position: at })
    }, position)
    await expect.poll(() => entryNames(page)).toEqual(['b.jpg', 'new.txt'])
    await keepScreenshot(page, 'browser-desktop-shared-folder')
    const copies = await nativeCalls(page, 'copy_local_file_to_root')
    expect(copies.map((c) => c.args)).toEqual([
      { sourcePath: '/tmp/new.txt', rootId: PHOTOS.id, relativePath: 'trip' },
      { sourcePath: '/tmp/album', rootId: PHOTOS.id, relativePath: 'trip' },
    ])
    await expect.poll(() => page.locator('.toast.show.error').textContent())
      .toContain('已复制 1 个文件，1 个失败：album：暂时只支持拖入文件，不支持拖入文件夹。')
    expect(await page.locator('.drop-overlay').count()).toBe(0)
  })

  test('a listing that answers after another folder was chosen is discarded', async () => {
    const trip = `${PHOTOS.id}|trip`
    const { page } = await openDesktop({ ...seedWith(), holds: [trip] })
    await expect.poll(() => entryNames(page)).toEqual(['trip', 'a.jpg'])
    await page.locator('.entry-card', { hasText: 'trip' }).click()
    await page.locator('.root-item', { hasText: 'docs' }).click()
    await expect.poll(() => entryNames(page)).toEqual(['report.pdf'])
    // The listing of trip answers only now, surely after the switch; the page takes it before
    // a timer it sets afterwards runs.
    await page.evaluate((key) => window.__fakeNative.release(key), trip)
    await pageTimersPassed(page, 0)
    expect((await nativeCalls(page, 'list_directory')).map((call) => call.args.relativePath)).toContain('trip')
    expect(await entryNames(page)).toEqual(['report.pdf'])
    expect(await page.locator('.crumb').allTextContents()).toEqual(['docs', '根目录'])
  })
})

describe('the path bar', () => {
  test('a crumb lists the first parts of the path, the last one and the top level go nowhere', async () => {
    const { page } = await openDesktop(seedWith({
      listings: {
        [`${PHOTOS.id}|trip`]: [entry('day1', 'folder', 'trip')],
        [`${PHOTOS.id}|trip\\day1`]: [entry('c.jpg', 'image', 'trip\\day1')],
      },
    }))
    const crumbs = page.locator('.crumb')
    const parent = page.locator('.go-parent')
    await expect.poll(() => entryNames(page)).toEqual(['trip', 'a.jpg'])
    expect(await parent.isDisabled()).toBe(true)
    await page.locator('.entry-card', { hasText: 'trip' }).click()
    await page.locator('.entry-card', { hasText: 'day1' }).click()
    await expect.poll(() => crumbs.allTextContents()).toEqual(['photos', 'trip', 'day1'])
    const listingsSoFar = (await nativeCalls(page, 'list_directory')).length
    await crumbs.last().click()
    await crumbs.nth(1).click()
    await expect.poll(() => entryNames(page)).toEqual(['day1'])
    const paths = (await nativeCalls(page, 'list_directory')).slice(listingsSoFar).map((c) => c.args.relativePath)
    expect(paths).toEqual(['trip'])
    await parent.click()
    await expect.poll(() => crumbs.allTextContents()).toEqual(['photos', '根目录'])
  })
})

describe('the entry grid', () => {
  test('shows 60 entries at a time and thumbnails for the images shown', async () => {
    const many = Array.from({ length: 130 }, (_, i) => entry(`img-${String(i).padStart(3, '0')}.jpg`, 'image'))
    const { page } = await openDesktop(seedWith({ listings: { [`${DOCS.id}|`]: many } }))
    await page.locator('.root-item', { hasText: 'docs' }).click()
    const more = page.locator('.load-more')
    await expect.poll(() => more.textContent()).toBe('加载更多（还有 70 项）')
    expect(await page.locator('.entry-card').count()).toBe(60)
    await expect.poll(() => page.locator('.entry-thumbnail').count(), THUMBNAILS_WAIT).toBe(60)
    await more.click()
    await expect.poll(() => more.textContent()).toBe('加载更多（还有 10 项）')
    await expect.poll(() => page.locator('.entry-thumbnail').count(), THUMBNAILS_WAIT).toBe(120)
    await more.click()
    await expect.poll(() => page.locator('.entry-card').count()).toBe(130)
    expect(await more.count()).toBe(0)
    await expect.poll(() => page.locator('.entry-thumbnail').count(), THUMBNAILS_WAIT).toBe(130)
    const asked = await nativeCalls(page, 'read_file_thumbnail_data_url')
    expect(new Set(asked.map((c) => `${c.args.rootId}|${c.args.relativePath}`)).size).toBe(asked.length)
  })

  test('asks for one thumbnail at a time when a folder opens', async () => {
    const images = Array.from({ length: 8 }, (_, i) => entry(`img-${i}.jpg`, 'image'))
    const { page } = await openDesktop({
      ...seedWith({ listings: { [`${DOCS.id}|`]: images } }),
      holds: ['read_file_thumbnail_data_url'],
    })
    await expect.poll(() => entryNames(page)).toEqual(['trip', 'a.jpg'])
    await pageTimersPassed(page, 300)
    const askedSoFar = (await nativeCalls(page, 'read_file_thumbnail_data_url')).length
    await page.locator('.root-item', { hasText: 'docs' }).click()
    await expect.poll(() => page.locator('.entry-card').count()).toBe(8)
    await pageTimersPassed(page, 300)
    const asked = (await nativeCalls(page, 'read_file_thumbnail_data_url')).slice(askedSoFar)
    expect(asked.map((c) => c.args.relativePath)).toEqual(['img-0.jpg'])
    await page.evaluate(() => window.__fakeNative.release('read_file_thumbnail_data_url'))
    await expect.poll(() => page.locator('.entry-thumbnail').count(), THUMBNAILS_WAIT).toBe(8)
  })
})
