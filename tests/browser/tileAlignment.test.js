// The tiles of the local and the remote file grids line up: in every row the pictures, the
// names and the second lines of folders, pictures with a thumbnail and other files sit at the
// same heights, measured as the window lays them out at its opening and its smallest size.
import { describe, expect, test } from 'vitest'
import { useHarness } from './harness.js'
import { PHOTOS, entry, signedInWithFolders } from './desktop_seed.js'
import { solidPng } from './solid_png.js'

const harness = useHarness()
const SIZES = [{ width: 1120, height: 760 }, { width: 980, height: 640 }]
const MIXED = [['旅行照片', 'folder'], ['a.jpg', 'image'], ['报告.pdf', 'document'], ['家庭', 'folder'], ['表格.xlsx', 'spreadsheet'], ['b.png', 'image'], ['视频.mp4', 'video'], ['资料', 'folder']]

// Per row of tiles (tiles whose tops agree), the distinct tops of each part relative to the
// tile's own top: one value per part when the row lines up.
function rowsOf(page, { tile, picture, name, line }) {
  return page.locator(tile).evaluateAll((tiles, parts) => {
    const rows = new Map()
    for (const card of tiles) {
      const top = Math.round(card.getBoundingClientRect().top)
      const offset = (selector) => {
        const part = card.querySelector(selector)
        return part ? Math.round(part.getBoundingClientRect().top) - top : null
      }
      const row = rows.get(top) ?? { picture: new Set(), name: new Set(), line: new Set(), height: new Set(), count: 0 }
      row.picture.add(offset(parts.picture))
      row.name.add(offset(parts.name))
      const second = offset(parts.line)
      if (second !== null) row.line.add(second)
      row.height.add(Math.round(card.getBoundingClientRect().height))
      row.count += 1
      rows.set(top, row)
    }
    return [...rows.values()].map((row) => ({ count: row.count, picture: [...row.picture], name: [...row.name], line: [...row.line], height: [...row.height] }))
  }, { picture, name, line })
}

function expectLinedUp(rows) {
  expect(rows.length).toBeGreaterThan(1)
  for (const row of rows) {
    expect(row.picture, JSON.stringify(row)).toHaveLength(1)
    expect(row.name, JSON.stringify(row)).toHaveLength(1)
    expect(row.line.length, JSON.stringify(row)).toBeLessThanOrEqual(1)
    expect(row.height, JSON.stringify(row)).toHaveLength(1)
  }
}

describe('file tiles line up', () => {
  test.each(SIZES)('on this computer at $width × $height', async (viewport) => {
    const listing = MIXED.map(([name, kind]) => entry(name, kind))
    const { page } = await harness.openDesktop(signedInWithFolders({ listings: { [`${PHOTOS.id}|`]: listing } }), { viewport })
    await expect.poll(() => page.locator('.entry-card').count()).toBe(MIXED.length)
    await expect.poll(() => page.locator('.entry-thumbnail').count(), { timeout: 15_000 }).toBe(2)
    expectLinedUp(await rowsOf(page, { tile: '.entry-card', picture: '.kind-icon, .entry-thumbnail', name: '.entry-name', line: '.entry-meta' }))
  })

  test.each(SIZES)('on another computer at $width × $height', async (viewport) => {
    const share = { id: 'D:\\Share', name: 'Share', pathHint: 'D:\\Share' }
    harness.cloud.remote.addComputer({
      device: { id: 'desktop:home', name: '家里电脑', platform: 'windows', status: 'online', authorizationStatus: 'authorized', canHostFiles: true, lanHost: '192.168.1.30' },
      roots: [share],
      listings: { [`${share.id}|`]: MIXED.map(([name, kind]) => ({ id: name, name, kind, size: 4096, modifiedAt: '1700000000', relativePath: name })) },
      lan: {
        plan: async ({ path }) => harness.cloud.origin + harness.cloud.relay.sourcePath(`preview-${encodeURIComponent(path)}`, solidPng(64, 64, [59, 130, 246])),
        uploadTicket: async () => null,
      },
    })
    const { page } = await harness.openDesktop(signedInWithFolders(), { viewport })
    await page.locator('.tab-remote').click()
    await expect.poll(() => page.locator('.remote-box .file-card').count()).toBe(MIXED.length)
    await expect.poll(() => page.locator('.remote-box .file-icon.thumbnail img').count(), { timeout: 15_000 }).toBe(2)
    expectLinedUp(await rowsOf(page, { tile: '.remote-box .file-card', picture: '.file-icon', name: '.file-name', line: '.file-meta' }))
  })
})
