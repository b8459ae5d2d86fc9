import { createRouter, createWebHistory } from 'vue-router'
import LoginPage from './auth/LoginPage.vue'
import DesktopHomePage from './home/DesktopHomePage.vue'

// No guard here: each page sends the user on once the first state load says who is signed in.
export function createAppRouter() {
  return createRouter({
    history: createWebHistory('/'),
    routes: [
      { path: '/', redirect: '/login' },
      { path: '/login', name: 'login', component: LoginPage },
      { path: '/desktop', name: 'desktop', component: DesktopHomePage },
    ],
  })
}
