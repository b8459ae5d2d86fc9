// The cloud's content endpoint: system messages and the pop-up notice. Asked without sign-in.
import { parseJsonObject } from '../cloud/cloudRequest.js'
import { fetchCloudAnswer } from '../cloud/cloudAnswer.js'
import { shownErrorText } from '../errorText.js'

export const BOOTSTRAP_PATH = '/api/app/content/bootstrap?appCode=palomir'

// Resolves with the answer object, or fails with the service's message.
export async function fetchContentBootstrap(origin, fetchImpl = fetch) {
  const response = await fetchCloudAnswer(fetchImpl, String(origin).replace(/\/+$/, '') + BOOTSTRAP_PATH)
  const answer = parseJsonObject(response.text)
  if (!response.ok || answer.ok !== true) {
    throw new Error(shownErrorText(answer.message ? String(answer.message) : `内容加载失败：HTTP ${response.status}`))
  }
  return answer
}
