import { describe, expect, test } from 'vitest'
import { fail } from '../testing/fakeNative.js'
import { OWN, PHONE, chatFixture, message } from './chatTestKit.js'
import { menuPosition } from './chatMessageActions.js'

const ROOTS = [
  { id: '/home/u/share', name: 'share', path: '/home/u/share' },
  { id: '/home/u/docs', name: 'docs', path: '/home/u/docs' },
]
const CHAT_DIR = '/cfg/Palomir/chat-files/desktop-own-mobile-phone'

// The native side with a chat-files folder whose files appear once downloaded.
function nativeFiles(extra = {}) {
  const present = new Set()
  return {
    present,
    answers: {
      chat_file_directory: () => CHAT_DIR,
      file_exists: ({ path }) => present.has(path),
      download_url_to_path: ({ targetPath }) => {
        // A file that took the name meanwhile keeps it: the download gets the next free one.
        const path = present.has(targetPath) ? targetPath.replace(/(\.[^.]+)$/, ' (1)$1') : targetPath
        present.add(path)
        return { path, size: 3 }
      },
      copy_file_to_clipboard: () => null,
      copy_text_to_clipboard: () => null,
      move_file_to_directory: ({ sourcePath, targetDir }) => {
        present.delete(sourcePath)
        return `${targetDir}/${sourcePath.split('/').at(-1)}`
      },
      write_text_file_to_directory: ({ targetDir, fileName }) => `${targetDir}/${fileName}`,
      ...extra,
    },
  }
}

const image = (fields = {}) =>
  message({ type: 'image', text: '', attachment: { id: 'att-1', name: 'a/../photo.jpg', size: 3, contentType: 'image/jpeg', url: '/chat-files/att-1' }, ...fields })

describe('the message menu', () => {
  test.each([
    ['inside the window: at the pointer', { x: 100, y: 50 }, { width: 1000, height: 700 }, { x: 100, y: 50 }],
    ['5 px from the right edge of 1000 px', { x: 995, y: 50 }, { width: 1000, height: 700 }, { x: 812, y: 50 }],
    ['near the bottom', { x: 10, y: 690 }, { width: 1000, height: 700 }, { x: 10, y: 584 }],
    ['a window narrower than 200 px', { x: 150, y: 10 }, { width: 190, height: 700 }, { x: 12, y: 10 }],
    ['narrow, pointer left of the margin', { x: 5, y: 10 }, { width: 190, height: 700 }, { x: 5, y: 10 }],
  ])('%s', (what, pointer, size, expected) => {
    expect(menuPosition(pointer, size)).toEqual(expected)
  })
})

describe('copying', () => {
  test('a text is copied whole and logged by its first 30 characters; a blank one is refused', async () => {
    const { chat, invoke, toasts, logs } = chatFixture({ invokeAnswers: nativeFiles().answers })
    const long = '一'.repeat(40)
    await chat.copyMessage(message({ text: long }))
    await chat.copyMessage(message({ text: '  ' }))
    expect(invoke.callsOf('copy_text_to_clipboard')).toEqual([{ text: long }])
    expect(logs.items).toEqual([['preview', '复制聊天文本', '一'.repeat(30)]])
    expect(toasts.items).toEqual(['已复制整段文本', ['该消息没有可复制的文本。', true]])
  })

  test("an image is fetched once into its own attachment's folder, by its last name part", async () => {
    const files = nativeFiles()
    const { chat, invoke, toasts, logs } = chatFixture({ invokeAnswers: files.answers })
    await chat.copyMessage(image())
    await chat.copyMessage(image())
    const target = `${CHAT_DIR}/att-1/photo.jpg`
    expect(invoke.callsOf('chat_file_directory')).toEqual([{ conversationKey: `${OWN}|${PHONE}` }, { conversationKey: `${OWN}|${PHONE}` }])
    expect(invoke.callsOf('download_url_to_path')).toEqual([{ downloadUrl: 'https://cloud.test/chat-files/att-1', targetPath: target }])
    expect(invoke.callsOf('copy_file_to_clipboard')).toEqual([{ path: target }, { path: target }])
    expect(toasts.items).toEqual(['正在准备本地文件...', '已复制文件「photo.jpg」', '已复制文件「photo.jpg」'])
    expect(logs.items[0]).toEqual(['download', '复制聊天文件', 'photo.jpg'])
  })

  test('a file that took the name while the attachment came stays; the one fetched is copied and named', async () => {
    const files = nativeFiles({ file_exists: () => false })
    files.present.add(`${CHAT_DIR}/att-1/photo.jpg`)
    const { chat, invoke, toasts, logs } = chatFixture({ invokeAnswers: files.answers })
    await chat.copyMessage(image())
    expect(invoke.callsOf('copy_file_to_clipboard')).toEqual([{ path: `${CHAT_DIR}/att-1/photo (1).jpg` }])
    expect(toasts.items.at(-1)).toBe('已复制文件「photo (1).jpg」')
    expect(logs.items).toEqual([['download', '复制聊天文件', 'photo (1).jpg']])
  })

  test.each([
    ['states an empty file: an empty answer is the whole file', 0, { totalSize: 0 }],
    ['states a size: the answer tells how much comes', 3, {}],
  ])('an attachment whose message %s', async (what, size, stated) => {
    const { chat, invoke } = chatFixture({ invokeAnswers: nativeFiles().answers })
    await chat.copyMessage(image({ attachment: { id: 'att-1', name: 'empty.txt', size, url: '/f/1' } }))
    expect(invoke.callsOf('download_url_to_path')).toEqual([
      { downloadUrl: 'https://cloud.test/f/1', targetPath: `${CHAT_DIR}/att-1/empty.txt`, ...stated },
    ])
  })

  test('two attachments of the same name are two files', async () => {
    const files = nativeFiles()
    const { chat, invoke } = chatFixture({ invokeAnswers: files.answers })
    await chat.copyMessage(image({ attachment: { id: 'att-1', name: 'IMG.jpg', url: '/f/1' } }))
    await chat.copyMessage(image({ attachment: { id: 'att-2', name: 'IMG.jpg', url: '/f/2' } }))
    expect(invoke.callsOf('download_url_to_path').map((c) => c.targetPath)).toEqual([`${CHAT_DIR}/att-1/IMG.jpg`, `${CHAT_DIR}/att-2/IMG.jpg`])
  })

  test.each([
    ['no attachment', message({ type: 'file', attachment: null }), {}, '该消息没有可处理的文件。'],
    ['a failed download', image(), { download_url_to_path: fail('文件下载失败：HTTP 404') }, '文件下载失败：HTTP 404'],
    ['no chat-files folder', image(), { chat_file_directory: fail('创建聊天文件目录失败：Permission denied') }, '创建聊天文件目录失败：Permission denied'],
  ])('%s shows its error', async (what, target, extra, text) => {
    const { chat, toasts, invoke } = chatFixture({ invokeAnswers: nativeFiles(extra).answers })
    await chat.copyMessage(target)
    expect(toasts.items.at(-1)).toEqual([text, true])
    expect(invoke.callsOf('copy_file_to_clipboard')).toEqual([])
  })
})

describe('moving into a shared folder', () => {
  test('a file is moved into the chosen folder and sub-folder; copying it afterwards fetches it again', async () => {
    const files = nativeFiles()
    const { chat, invoke, toasts, logs, refreshed } = chatFixture({ invokeAnswers: files.answers, roots: ROOTS })
    chat.openSharePicker(image())
    expect(chat.sharePicker.value).toMatchObject({ visible: true, targetRootId: ROOTS[0].id, subPath: '', busy: false })
    chat.updateSharePicker({ targetRootId: ROOTS[1].id, subPath: ' ..\\聊天文件 ' })
    await chat.confirmShareMove()
    expect(invoke.callsOf('move_file_to_directory')).toEqual([{ sourcePath: `${CHAT_DIR}/att-1/photo.jpg`, targetDir: '/home/u/docs/聊天文件' }])
    expect(toasts.items.at(-1)).toBe('已移动到「docs」：photo.jpg')
    expect(logs.items.at(-1)).toEqual(['upload', '移动到共享目录', 'docs · photo.jpg'])
    expect(refreshed.items).toEqual([ROOTS[1].id])
    expect(chat.sharePicker.value).toMatchObject({ visible: false, message: null, targetRootId: ROOTS[1].id })

    await chat.copyMessage(image())
    expect(invoke.callsOf('download_url_to_path').length).toBe(2)
    chat.openSharePicker(image())
    expect(chat.sharePicker.value).toMatchObject({ targetRootId: ROOTS[1].id, subPath: '' })
  })

  test('a text message is saved as a .txt file', async () => {
    const { chat, invoke } = chatFixture({ invokeAnswers: nativeFiles().answers, roots: ROOTS })
    const text = message({ text: '会议纪要', createdAt: new Date(2026, 0, 5, 7, 8, 9).toISOString() })
    chat.openSharePicker(text)
    await chat.confirmShareMove()
    expect(invoke.callsOf('write_text_file_to_directory')).toEqual([
      { targetDir: '/home/u/share', fileName: '聊天文本-20260105-070809.txt', content: '会议纪要' },
    ])
  })

  test.each([
    ['no shared folder', [], () => {}, '请先在「授权目录」中添加共享目录。'],
    ['a folder that is gone', ROOTS, (chat) => chat.updateSharePicker({ targetRootId: '/gone' }), '请选择要移动到的共享目录。'],
  ])('%s is refused', async (what, roots, change, text) => {
    const { chat, toasts, invoke } = chatFixture({ invokeAnswers: nativeFiles().answers, roots })
    chat.openSharePicker(image())
    change(chat)
    await chat.confirmShareMove()
    expect(toasts.items.at(-1)).toEqual([text, true])
    expect(invoke.callsOf('move_file_to_directory')).toEqual([])
  })

  test('a failed move keeps the picker open and no longer busy', async () => {
    const { chat, toasts } = chatFixture({ invokeAnswers: nativeFiles({ move_file_to_directory: fail('移动文件失败：No space left') }).answers, roots: ROOTS })
    chat.openSharePicker(image())
    await chat.confirmShareMove()
    expect(toasts.items.at(-1)).toEqual(['移动文件失败：No space left', true])
    expect(chat.sharePicker.value).toMatchObject({ visible: true, busy: false })
  })
})
