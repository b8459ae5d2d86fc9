import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { createServingOverlay } from './servingOverlay.js'
import { createTransferOverlay } from './transferOverlay.js'
import { createConfirm } from '../store/confirm.js'
import { deferred, fail, fakeInvoke, recorder, settle } from '../testing/fakeNative.js'
import { TOAST_INFO } from '../store/toast.js'

function setup({ saving = false, uploading = false, cancel = null } = {}) {
  const serving = createServingOverlay()
  const save = {
    remoteSaving: ref(saving),
    uploading: ref(uploading),
    transferRun: ref(1),
    fileName: ref('remote.zip'),
    savedBytes: ref(10),
    totalBytes: ref(40),
    percent: ref(25),
    rate: ref(1536),
    stopRemoteTransfer: (run) => (save.remoteSaving.value && run === save.transferRun.value ? `transfer-${run}` : ''),
  }
  const invoke = fakeInvoke({ cancel_active_transfer: cancel })
  const toasts = recorder()
  const dialog = createConfirm()
  const view = createTransferOverlay({ serving, save, invoke, confirm: dialog.confirm, showToast: toasts })
  // The question on screen, or null.
  const confirmation = () =>
    dialog.confirmVisible.value
      ? {
          message: dialog.confirmMessage.value,
          okText: dialog.confirmOkText.value,
          answer: (yes) => (yes ? dialog.runConfirm() : dialog.closeConfirm()),
        }
      : null
  return { serving, save, invoke, toasts: toasts.items, view, confirmation }
}

// The save side as the save or upload moves it: its end, and the next one's start.
const endSave = (save) => {
  save.remoteSaving.value = false
}
const beginNextSave = (save) => {
  save.transferRun.value += 1
  save.remoteSaving.value = true
}

describe('transfer overlay', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('shows the save while one runs and the served file otherwise', () => {
    const { serving, save, view } = setup({ saving: true })
    serving.openServingOverlay('t1', 'served.bin', 100, 50)
    expect([view.transferOverlayTitle.value, view.transferOverlayFileName.value, view.transferOverlayPercent.value, view.transferOverlayRateLabel.value, view.transferOverlayCancelLabel.value])
      .toEqual(['正在保存文件', 'remote.zip', 25, '2 KB/秒', '取消保存'])
    save.remoteSaving.value = false
    expect([view.transferOverlayTitle.value, view.transferOverlayFileName.value, view.transferOverlaySavedBytes.value, view.transferOverlayTotalBytes.value, view.transferOverlayPercent.value, view.transferOverlayRateLabel.value, view.transferOverlayCancelLabel.value])
      .toEqual(['正在提供共享文件', 'served.bin', 50, 100, 50, '计算中…', '停止传输'])
    serving.closeServingOverlay('t1')
    expect(view.transferOverlayVisible.value).toBe(false)
  })

  it('the stop button asks first, then cancels and closes a watched LAN download at once', async () => {
    const { serving, invoke, toasts, view, confirmation } = setup()
    serving.watchLanDownload('d1', 'movie.mkv', 1000)
    const asking = view.confirmCancelTransfer()
    expect(invoke.calls).toEqual([])
    expect(confirmation()).toMatchObject({
      message: '确定要停止传输吗？当前传输会立即停止，已经保存的部分会保留，下次可以继续。',
      okText: '确认停止传输',
    })
    confirmation().answer(true)
    await asking
    // A served file is stopped by the cancel every served transfer watches.
    expect(invoke.callsOf('cancel_active_transfer')).toEqual([undefined])
    expect(serving.visible.value).toBe(false)
    expect(serving.isWatchedLanDownload('d1')).toBe(false)
    expect(toasts).toEqual(['已停止传输'])
    expect(view.transferCancelPending.value).toBe(false)
  })

  it('stopping a relay send closes its overlay', async () => {
    const { serving, view, confirmation } = setup()
    serving.openServingOverlay('r1', 'a', 10)
    const asking = view.confirmCancelTransfer()
    confirmation().answer(true)
    await asking
    expect(serving.visible.value).toBe(false)
  })

  it('an upload takes the save\'s place under its own name, above a served file', () => {
    const { serving, save, view } = setup({ saving: true, uploading: true })
    serving.openServingOverlay('t1', 'served.bin', 100, 50)
    expect([view.transferOverlayUpload.value, view.transferOverlayTitle.value, view.transferOverlayFileName.value, view.transferOverlaySavedBytes.value, view.transferOverlayCancelLabel.value])
      .toEqual([true, '正在上传文件', 'remote.zip', 10, '取消上传'])
    save.remoteSaving.value = false
    expect([view.transferOverlayUpload.value, view.transferOverlayTitle.value]).toEqual([false, '正在提供共享文件'])
  })

  it.each([
    { what: 'a save', uploading: false, okText: '确认取消保存', question: /^确定要取消保存吗？/, toast: '正在取消保存…' },
    { what: 'an upload', uploading: true, okText: '确认取消上传', question: /^确定要取消上传吗？当前传输会立即停止，再次上传时将从头开始。$/, toast: '正在取消上传…' },
  ])('cancelling $what keeps the pending mark for it to clear', async ({ uploading, okText, question, toast }) => {
    const { view, invoke, toasts, confirmation } = setup({ saving: true, uploading })
    const asking = view.confirmCancelTransfer()
    expect(confirmation()).toMatchObject({ okText, message: expect.stringMatching(question) })
    confirmation().answer(true)
    await asking
    // The save or upload shown, and no other transfer, is stopped: by its name.
    expect(invoke.callsOf('cancel_active_transfer')).toEqual([{ transfer: 'transfer-1' }])
    expect(toasts).toEqual([[toast, TOAST_INFO]])
    expect(view.transferCancelPending.value).toBe(true)
    await view.confirmCancelTransfer()
    expect(confirmation()).toBe(null)
  })

  it('a declined stop leaves the transfer running', async () => {
    const { serving, invoke, view, confirmation } = setup()
    serving.openServingOverlay('r1', 'a', 10)
    const asking = view.confirmCancelTransfer()
    confirmation().answer(false)
    await asking
    expect(invoke.calls).toEqual([])
    expect([serving.visible.value, view.transferCancelPending.value]).toEqual([true, false])
  })

  it('asks nothing while no transfer is shown or a stop is pending', () => {
    const { view, confirmation, serving } = setup()
    view.confirmCancelTransfer()
    expect(confirmation()).toBe(null)
    serving.openServingOverlay('r1', 'a', 10)
    view.transferCancelPending.value = true
    view.confirmCancelTransfer()
    expect(confirmation()).toBe(null)
  })

  it('a cancel the native side refuses is shown and leaves the overlay', async () => {
    const { serving, view, toasts, confirmation } = setup({ cancel: fail('Command cancel_active_transfer not allowed') })
    serving.openServingOverlay('r1', 'a', 10)
    const asking = view.confirmCancelTransfer()
    confirmation().answer(true)
    await asking
    await settle()
    expect(toasts).toEqual([['Command cancel_active_transfer not allowed', true]])
    expect(serving.visible.value).toBe(true)
    expect(view.transferCancelPending.value).toBe(false)
  })

  it.each([
    { what: 'an upload that finishes', uploading: true, end: ({ save }) => endSave(save), toasts: [] },
    { what: 'a save that fails', end: ({ save }) => endSave(save), toasts: [] },
    {
      what: 'an upload followed at once by the next dropped file',
      uploading: true,
      end: ({ save }) => {
        endSave(save)
        beginNextSave(save)
      },
      toasts: [],
    },
    { what: 'a relay send that ends', served: 'r1', end: ({ serving }) => serving.closeServingOverlay('r1'), toasts: ['「served.bin」的传输已结束'] },
    { what: 'a LAN download that ends', lan: 'd1', end: ({ serving }) => serving.finishLanDownload('d1'), toasts: ['「served.bin」的传输已结束'] },
    { what: 'a served file whose overlay another one takes over', served: 'r1', end: ({ serving }) => serving.openServingOverlay('r2', 'other.bin', 5), toasts: [] },
  ])('the question about $what closes when it ends under it, and nothing is stopped', async ({ uploading, served, lan, end, toasts: told }) => {
    const context = setup({ saving: !served && !lan, uploading })
    const { serving, invoke, toasts, view, confirmation } = context
    if (served) serving.openServingOverlay(served, 'served.bin', 100)
    if (lan) serving.watchLanDownload(lan, 'served.bin', 100)
    const asking = view.confirmCancelTransfer()
    expect(confirmation()).not.toBe(null)
    end(context)
    // The question still on screen, if any, by its text.
    expect(confirmation()?.message ?? null).toBe(null)
    await asking
    expect(invoke.callsOf('cancel_active_transfer')).toEqual([])
    expect(toasts).toEqual(told)
    expect(view.transferCancelPending.value).toBe(false)
    // A late click on where the button was confirms nothing.
    confirmation()?.answer(true)
    await settle()
    expect(invoke.callsOf('cancel_active_transfer')).toEqual([])
  })

  it('a stop confirmed just before the upload finishes reports only the finish', async () => {
    const cancel = deferred()
    const { save, view, toasts, confirmation } = setup({ saving: true, uploading: true, cancel: () => cancel.promise })
    const asking = view.confirmCancelTransfer()
    confirmation().answer(true)
    await settle()
    // The upload's last bytes were already on their way: it ends whole before the cancel's answer.
    endSave(save)
    view.clearTransferCancelPending()
    cancel.resolve(null)
    await asking
    expect(toasts).toEqual([])
    expect(view.transferCancelPending.value).toBe(false)
  })

  it.each([
    { what: 'a LAN download that ends', lan: 'd1', end: ({ serving }) => serving.finishLanDownload('d1'), toasts: ['「served.bin」的传输已结束'] },
    { what: 'a relay send that ends', served: 'r1', end: ({ serving }) => serving.closeServingOverlay('r1'), toasts: ['「served.bin」的传输已结束'] },
    { what: 'a served file whose overlay another one takes over', served: 'r1', end: ({ serving }) => serving.openServingOverlay('r2', 'other.bin', 5), toasts: [], shown: 'r2' },
    { what: 'a served file still shown', served: 'r1', end: () => {}, toasts: ['已停止传输'] },
  ])('the stop of $what during its round trip is told by what came of it', async ({ served, lan, end, toasts: told, shown = null }) => {
    const cancel = deferred()
    const context = setup({ cancel: () => cancel.promise })
    const { serving, toasts, view, confirmation } = context
    if (served) serving.openServingOverlay(served, 'served.bin', 100)
    if (lan) serving.watchLanDownload(lan, 'served.bin', 100)
    const asking = view.confirmCancelTransfer()
    confirmation().answer(true)
    await settle()
    expect(view.transferCancelPending.value).toBe(true)
    end(context)
    cancel.resolve(null)
    await asking
    expect(toasts).toEqual(told)
    expect(serving.visible.value ? serving.transferId.value : null).toBe(shown)
    expect(view.transferCancelPending.value).toBe(false)
  })
})
