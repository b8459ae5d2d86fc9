// A fake of the native side with the shape of `window.__PALOMIR__` (docs/page-bridge.md):
// state commands over in-memory files, scripted dialogs, channels and events the test
// drives. The function is self-contained: the browser tests inject its source text before
// the page's scripts, the unit tests call it directly. `target.__fakeNative` is the test's
// handle: the call log, the stored files and the levers.
//
// seed: { desktopState, accounts: { id: { state, roots } }, installationId, lanHost,
//         scaleFactor, version, failures: { name: text }, delays: { name: ms },
//         holds: [command names or listing keys that answer once the test releases them],
//         listings: { "<rootId>|<relative path>": [entries] },
//         localFolders: [paths that are folders, not files], lanRegistration: LanRegistrationResult,
//         linuxUpdate: UpdatePrepareResult or null, adminPassword: the password install_update_deb takes,
//         localFileSize: bytes that describe_local_path gives every local file not in localFiles,
//         localFiles: { path: { contentType, content (text) } }, clipboardPaths: [paths] }
export function installFakeNative(target, seed = {}) {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)))
  const files = {
    desktopState: clone(seed.desktopState) ?? null,
    accounts: clone(seed.accounts) ?? {},
    installationId: seed.installationId ?? 'install:1700000000000000000',
  }
  const calls = []
  const failures = { ...seed.failures }
  const delays = { ...seed.delays }
  // Held answers wait for the test's release(key) rather than for a time, which a loaded
  // machine can use up before the test has looked.
  const holds = new Map((seed.holds ?? []).map((key) => {
    let release
    const released = new Promise((resolve) => (release = resolve))
    return [key, { released, release }]
  }))
  const held = (key) => holds.get(key)?.released
  const dialogAnswers = []
  const channels = new Map()
  const listeners = new Map()
  let nextChannelId = 1
  let currentAccount = null

  const newDeviceId = () => `desktop:${Date.now()}000000`
  const account = (id) => (files.accounts[id] ??= {})

  // Answers of a scripted dialog: queued by the test, or null when none is queued. An answer
  // { pending: true } never settles, like a dialog lost on another screen.
  function nextDialogAnswer() {
    const answer = dialogAnswers.shift()
    if (answer && answer.pending) return new Promise(() => {})
    return answer === undefined ? null : answer.value
  }

  const commands = {
    load_desktop_state: () =>
      files.desktopState ?? {
        deviceId: newDeviceId(), deviceName: '办公室电脑', authToken: '', authUserId: '',
        authAccount: '', authDisplayName: '', connectedPhones: [], logs: [],
      },
    save_desktop_state: ({ state }) => {
      files.desktopState = clone(state)
      return null
    },
    get_desktop_installation_id: () => files.installationId,
    load_desktop_account_state: ({ accountId }) =>
      account(accountId).state ?? { deviceId: newDeviceId(), connectedPhones: [], logs: [] },
    save_desktop_account_state: ({ accountId, state }) => {
      account(accountId).state = clone(state)
      return null
    },
    switch_authorized_roots_account: ({ accountId }) => {
      currentAccount = accountId
      return account(accountId).roots ?? []
    },
    list_authorized_roots: () => (currentAccount ? account(currentAccount).roots ?? [] : []),
    get_lan_host: () => seed.lanHost ?? '192.168.1.20',
    is_linux: () => true,
    open_external_url: () => null,
    copy_text_to_clipboard: () => null,
    'plugin:app|version': () => seed.version ?? '1.1.19',
    'plugin:window|scale_factor': () => seed.scaleFactor ?? 1,
    'plugin:dialog|open': nextDialogAnswer,
    'plugin:dialog|save': nextDialogAnswer,
    'plugin:dialog|message': () => null,
    'plugin:process|restart': () => null,
    linux_update_prepare: () => seed.linuxUpdate ?? null,
    install_update_deb: ({ password }) => {
      if (password !== seed.adminPassword) throw '安装失败：密码错误'
      return ''
    },
    ...sharedFolderCommands(),
    ...chatFileCommands(),
  }

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

  // The shared folders of the current account and what they hold. Paths name their folder by
  // the last part; a local folder cannot be dropped in.
  function sharedFolderCommands() {
    const listings = clone(seed.listings) ?? {}
    const rootsOf = () => (account(currentAccount ?? 'guest').roots ??= [])
    const lastPart = (path) => String(path).split(/[\\/]/).filter(Boolean).at(-1) ?? ''
    const key = (rootId, relativePath) => `${rootId}|${relativePath ?? ''}`
    return {
      add_authorized_root: ({ path }) => {
        const roots = rootsOf()
        const found = roots.find((root) => root.id === path)
        if (found) return found
        const root = { id: path, name: lastPart(path) || '授权目录', path }
        roots.push(root)
        listings[key(path, '')] ??= []
        return root
      },
      remove_authorized_root: ({ rootId }) => {
        const roots = rootsOf()
        roots.splice(0, roots.length, ...roots.filter((root) => root.id !== rootId))
        return null
      },
      rename_authorized_root: ({ rootId, name }) => {
        const trimmed = String(name).trim()
        if (!trimmed) throw '目录名称不能为空。'
        if ([...trimmed].length > 32) throw '目录名称请控制在 32 个字符以内。'
        const root = rootsOf().find((r) => r.id === rootId)
        if (!root) throw '该授权目录不存在。'
        root.name = trimmed
        return root
      },
      list_directory: ({ rootId, relativePath }) => {
        const at = key(rootId, relativePath)
        const answer = () => {
          if (!rootsOf().some((root) => root.id === rootId)) throw '目录未授权。'
          if (!(at in listings)) throw '目录不可访问：No such file or directory (os error 2)'
          return clone(listings[at])
        }
        return held(at) ? held(at).then(answer) : answer()
      },
      copy_local_file_to_root: ({ sourcePath, rootId, relativePath }) => {
        if ((seed.localFolders ?? []).includes(sourcePath)) throw '暂时只支持拖入文件，不支持拖入文件夹。'
        const name = lastPart(sourcePath)
        const relative = relativePath ? `${relativePath}\\${name}` : name
        const entry = { id: relative, name, kind: 'other', size: 3, modified_at: '1700000000', relative_path: relative }
        ;(listings[key(rootId, relativePath)] ??= []).push(entry)
        return entry
      },
      read_file_thumbnail_data_url: () => 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
      open_authorized_file: () => null,
      open_directory_in_file_manager: () => null,
      register_lan_transfer_token: ({ registration }) =>
        seed.lanRegistration ?? {
          endpoint: `http://192.168.1.20:40123/lan-transfer/${registration.token}`,
          expiresAt: 1_800_000_000,
          offset: 0,
        },
      cancel_active_transfer: () => null,
      ...remoteTransferCommands(),
    }
  }

  // Saves from and uploads to other computers: each answers as a completed transfer of the
  // size it was given, so the test reads what the page asked for from the call log.
  function remoteTransferCommands() {
    const lastPart = (path) => String(path).split(/[\\/]/).filter(Boolean).at(-1) ?? ''
    return {
      save_url_to_path_with_progress: ({ totalSize, targetPath }) => ({ path: targetPath, size: totalSize ?? 1 }),
      create_directory_path: () => null,
      describe_local_path: ({ path }) => {
        if ((seed.localFolders ?? []).includes(path)) throw '暂时只支持上传文件，不支持文件夹。'
        const known = seed.localFiles?.[path]
        if (known) return { name: lastPart(path), size: known.content.length, contentType: known.contentType, modifiedAt: '1700000000' }
        return { name: lastPart(path), size: seed.localFileSize ?? 3, contentType: 'application/octet-stream', modifiedAt: '1700000000' }
      },
      upload_local_file_to_url: () => seed.localFileSize ?? 3,
    }
  }

  // Local files the chat sends (described like every local file above) and the chat-files
  // folder it fills: downloads and uploads really go to the given addresses, so the test cloud
  // sees the bytes.
  function chatFileCommands() {
    const localFiles = clone(seed.localFiles) ?? {}
    const stored = new Map()
    const lastPart = (path) => String(path).split('/').filter(Boolean).at(-1) ?? ''
    const fileAt = (path) => {
      if ((seed.localFolders ?? []).includes(path)) throw '请选择文件，而不是文件夹。'
      if (!(path in localFiles)) throw '读取本地文件失败：No such file or directory (os error 2)'
      return localFiles[path]
    }
    return {
      read_clipboard_file_paths: () => seed.clipboardPaths ?? [],
      upload_local_chat_file: async ({ path, uploadUrl, authorization, clientId }) => {
        const file = fileAt(path)
        const form = new FormData()
        form.append('file', new Blob([file.content], { type: file.contentType }), lastPart(path))
        const answer = await fetch(uploadUrl, { method: 'POST', headers: { Authorization: authorization, 'X-Palomir-Client-Id': clientId }, body: form })
        const text = await answer.text()
        if (!answer.ok) throw `上传消息附件失败：${answer.status} ${text}`
        return JSON.parse(text)
      },
      chat_file_directory: ({ conversationKey }) => `/home/u/.config/Palomir/chat-files/${conversationKey.replaceAll('|', '-')}`,
      file_exists: ({ path }) => stored.has(path),
      download_url_to_path: async ({ downloadUrl, targetPath }) => {
        const answer = await fetch(downloadUrl)
        if (!answer.ok) throw `文件下载失败：HTTP ${answer.status}`
        const bytes = new Uint8Array(await answer.arrayBuffer())
        stored.set(targetPath, bytes)
        return { path: targetPath, size: bytes.length }
      },
      copy_file_to_clipboard: ({ path }) => {
        if (!stored.has(path)) throw '文件不存在，无法复制。'
        return null
      },
      move_file_to_directory: ({ sourcePath, targetDir }) => {
        if (!stored.has(sourcePath)) throw '源文件不存在，无法移动。'
        stored.delete(sourcePath)
        return `${targetDir}/${lastPart(sourcePath)}`
      },
      write_text_file_to_directory: ({ targetDir, fileName }) => `${targetDir}/${fileName}`,
    }
  }

  // Answers are fresh copies, as JSON from the real window always is.
  function invoke(name, args) {
    calls.push({ name, args: clone(args), at: Date.now() })
    const command = commands[name]
    return (held(name) ?? (delays[name] ? wait(delays[name]) : Promise.resolve())).then(() => {
      if (name in failures) throw failures[name]
      if (!command) throw `Command ${name} not found`
      return command(args ?? {})
    }).then(clone)
  }

  // Delivers in index order, holding early arrivals, as the real window does.
  function deliver(id, index, message) {
    const channel = channels.get(id)
    if (!channel) return
    channel.held.set(index, message)
    while (channel.held.has(channel.next)) {
      const next = channel.held.get(channel.next)
      channel.held.delete(channel.next)
      channel.next += 1
      try {
        channel.handler(next)
      } catch {
        // A throwing handler does not stop delivery.
      }
    }
  }

  function emit(name, payload) {
    for (const handler of [...(listeners.get(name) ?? [])]) handler({ event: name, payload })
  }

  target.__PALOMIR__ = {
    invoke,
    channel(handler) {
      const id = nextChannelId++
      channels.set(id, { handler, next: 0, held: new Map() })
      return id
    },
    releaseChannel(id) {
      channels.delete(id)
    },
    listen(name, handler) {
      calls.push({ name: `listen ${name}`, at: Date.now() })
      if (`listen ${name}` in failures) return Promise.reject(failures[`listen ${name}`])
      if (!listeners.has(name)) listeners.set(name, new Set())
      listeners.get(name).add(handler)
      return Promise.resolve(() => listeners.get(name)?.delete(handler))
    },
    __channelMessage: deliver,
    __event: emit,
  }

  target.__fakeNative = {
    // What later answers read from: a test may change it, as the world changes.
    seed,
    calls,
    files,
    failures,
    delays,
    callsOf: (name) => calls.filter((call) => call.name === name),
    queueDialogAnswer: (value) => dialogAnswers.push({ value }),
    queueLostDialog: () => dialogAnswers.push({ pending: true }),
    // Lets the held calls of a command (or listings of a key) answer, and every later one.
    release(key) {
      holds.get(key)?.release()
      holds.delete(key)
    },
    openChannels: () => [...channels.keys()],
    // Sends one message into a channel the page passed as "__CHANNEL__:<id>".
    sendToChannel(value, message) {
      const id = Number(String(value).split(':')[1])
      const channel = channels.get(id)
      if (channel) deliver(id, channel.next + channel.held.size, message)
    },
    listenerCount: (name) => listeners.get(name)?.size ?? 0,
  }
  return target.__fakeNative
}
