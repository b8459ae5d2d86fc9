import { describe, expect, test } from 'vitest'
import { ref } from 'vue'
import { createOpsPanel } from './opsPanel.js'
import { recorder } from '../testing/fakeNative.js'

function opsPanel({ status = '在线', copy = async () => {}, code = '23456789' } = {}) {
  const toasts = recorder()
  const saves = recorder()
  const connects = recorder()
  const copied = recorder()
  const panel = createOpsPanel({
    deviceCodeLabel: ref(code),
    onlineStatus: ref(status),
    scheduleStateSave: () => saves('save'),
    connectDesktopSocket: () => connects('connect'),
    copyText: (text) => {
      copied(text)
      return copy(text)
    },
    showToast: toasts,
  })
  return { panel, toasts: toasts.items, saves: saves.items, connects: connects.items, copied: copied.items }
}

describe('the computer name', () => {
  test.each([
    ['online: the service learns the name from a new connection', '在线', ['connect']],
    ['offline: no connection is opened', '未连接', []],
    ['connecting: no second connection', '连接中', []],
  ])('%s', (_what, status, connects) => {
    const world = opsPanel({ status })
    world.panel.saveDeviceName()
    expect(world.saves).toEqual(['save'])
    expect(world.toasts).toEqual(['电脑名称已保存'])
    expect(world.connects).toEqual(connects)
  })
})

describe('the device code', () => {
  test.each([
    ['copied', '23456789', async () => {}, ['设备码已复制']],
    ['no device id copies "未生成"', '未生成', async () => {}, ['设备码已复制']],
    ['a refused clipboard', '23456789', async () => Promise.reject('写入剪贴板失败：denied'), [['设备码复制失败', true]]],
  ])('%s', async (_what, code, copy, toasts) => {
    const world = opsPanel({ code, copy })
    await world.panel.copyDeviceCode()
    expect(world.copied).toEqual([code])
    expect(world.toasts).toEqual(toasts)
  })
})
