import { describe, expect, test } from 'vitest'
import * as labels from './labels.js'

describe('display helpers', () => {
  test.each([
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1025, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1073741824, '1.00 GB'],
    [-5, '0 B'],
    [undefined, '0 B'],
  ])('formatFileSize(%s) = %s', (bytes, shown) => {
    expect(labels.formatFileSize(bytes)).toBe(shown)
  })

  test.each([
    [0, '计算中…'],
    [-10, '计算中…'],
    [undefined, '计算中…'],
    [1536, '2 KB/秒'],
  ])('formatTransferRate(%s) = %s', (rate, shown) => {
    expect(labels.formatTransferRate(rate)).toBe(shown)
  })

  test.each([
    [{ name: 'a.b.tar.gz', kind: 'archive' }, 'GZ'],
    [{ name: 'Makefile', kind: 'other' }, 'MAKEFILE'],
    [{ name: 'notes.', kind: 'document' }, 'document'],
    [{ name: 'notes.' }, '文件'],
    [{ name: 'Photos.2024', kind: 'folder' }, '文件夹'],
  ])('fileKindLabel(%j) = %s', (entry, shown) => {
    expect(labels.fileKindLabel(entry)).toBe(shown)
  })

  test.each([
    [{ kind: 'image' }, 'file-image'],
    [{}, 'file-other'],
  ])('fileKindClass(%j) = %s', (entry, shown) => {
    expect(labels.fileKindClass(entry)).toBe(shown)
  })

  test.each([
    ['  小米手机', '小'],
    ['', '访'],
    ['   ', '访'],
    [undefined, '访'],
    ['😀phone', '😀'],
  ])('phoneInitial(%j) = %s', (name, shown) => {
    expect(labels.phoneInitial(name)).toBe(shown)
  })

  test.each([
    ['deviceStatusLabel', { status: 'online' }, '在线'],
    ['deviceStatusLabel', { status: 'connecting' }, '连接中'],
    ['deviceStatusLabel', { status: 'toString' }, '离线'],
    ['authStatusLabel', { authorizationStatus: 'authorized' }, '已授权'],
    ['authStatusLabel', { authorizationStatus: 'pending' }, '待确认'],
    ['authStatusLabel', {}, '未授权'],
    ['authStatusClass', { authorizationStatus: 'authorized' }, 'authorized'],
    ['authStatusClass', { authorizationStatus: 'pending' }, 'pending'],
    ['authStatusClass', { authorizationStatus: 'revoked' }, 'idle'],
    ['visitorTypeLabel', { deviceType: 'desktop' }, '电脑'],
    ['visitorTypeLabel', { deviceType: 'phone' }, '手机'],
    ['pendingTypeLabel', { clientType: 'desktop' }, '电脑'],
    ['pendingTypeLabel', {}, '手机'],
  ])('%s(%j) = %s', (helper, record, shown) => {
    expect(labels[helper](record)).toBe(shown)
  })
})
