import { ref } from 'vue'
import { createTransferRateSample, resetTransferRate, sampleTransferRate } from './transferRate.js'

// A byte count or percent from a progress record: a finite number, not below 0.
const count = (value) => (Number.isFinite(Number(value)) ? Math.max(Number(value), 0) : 0)

// What the transfer overlay shows of one file: its name, the bytes done out of its total,
// the percent and a smoothed rate, fed by the native side's progress records.
export function createTransferProgress() {
  const fileName = ref('')
  const savedBytes = ref(0)
  const totalBytes = ref(0)
  const percent = ref(0)
  const rate = ref(0)
  const rateSample = createTransferRateSample()

  // Another file, with `done` of its `total` bytes already there; its rate starts afresh.
  function showFile(name, total, done = 0) {
    fileName.value = name
    savedBytes.value = count(done)
    totalBytes.value = count(total)
    percent.value = totalBytes.value > 0 ? Math.min(Math.round((savedBytes.value * 100) / totalBytes.value), 100) : 0
    resetTransferRate(rateSample, rate)
  }

  // One record { savedBytes, totalBytes, percent }; the total shown is never below `minTotal`.
  function applyRecord(record, minTotal) {
    savedBytes.value = count(record?.savedBytes)
    sampleTransferRate(rateSample, rate, savedBytes.value)
    totalBytes.value = Math.max(minTotal, count(record?.totalBytes))
    percent.value = Math.min(count(record?.percent), 100)
  }

  return { fileName, savedBytes, totalBytes, percent, rate, showFile, applyRecord }
}
