import { describe, expect, test } from 'vitest'
import { HOME_TABS, badgeText, onlineFirst } from './homeTabs.js'

describe('badges', () => {
  test.each([
    [0, ''],
    [-3, ''],
    [undefined, ''],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
  ])('%j shows %j', (count, shown) => {
    expect(badgeText(count)).toBe(shown)
  })
})

test('the tabs in their order', () => {
  expect(HOME_TABS.map((tab) => [tab.key, tab.label])).toEqual([
    ['message', '消息'],
    ['local', '本机共享目录'],
    ['remote', '远程共享目录'],
  ])
})

test.each([
  ['offline A, online B, offline C, online D', [['A', false], ['B', true], ['C', false], ['D', true]], 'BDAC'],
  ['five visitors, two online', [['A', false], ['B', false], ['C', true], ['D', false], ['E', true]], 'CEABD'],
  ['nobody online keeps the order', [['A', false], ['B', false]], 'AB'],
])('the side panel lists online visitors first: %s', (_what, list, order) => {
  const visitors = list.map(([id, online]) => ({ id, online }))
  expect(onlineFirst(visitors).map((v) => v.id).join('')).toBe(order)
  expect(visitors.map((v) => v.id).join('')).toBe(list.map(([id]) => id).join(''))
})
