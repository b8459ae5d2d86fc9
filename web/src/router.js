import { createRouter, createWebHistory } from 'vue-router'
import LoginPage from './auth/LoginPage.vue'
import DesktopHomePage from './home/DesktopHomePage.vue'

// No guard here: the root component shows the first page once the first state load says who
// is signed in (App.vue); from then on each page sends the user on when that changes.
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
