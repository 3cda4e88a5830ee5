// The page's lint rules. Beyond the recommended sets: listeners, timers, animation frames and workers
// go through web/shell/scope.ts, so everything the page starts is released with the scope that owns it.
import js from "@eslint/js";
import tseslint from "typescript-eslint";

const scopedApis = "addEventListener|setTimeout|setInterval|requestAnimationFrame";
const globalObjects = "window|globalThis|self|document";
const useScope = "Use a Scope from web/shell/scope.ts, so the page can release it.";

export default tseslint.config(
  { ignores: ["build/**", "node_modules/**", "**/*.js", "**/*.mjs"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.ts"],
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      "@typescript-eslint/no-non-null-assertion": "off",
      // A callback that refers to its own handle is declared before the handle is known.
      "prefer-const": ["error", { ignoreReadBeforeAssign: true }],
      "no-restricted-syntax": [
        "error",
        { selector: `CallExpression[callee.property.name=/^(${scopedApis})$/]`, message: useScope },
        { selector: `CallExpression[callee.name=/^(${scopedApis})$/]`, message: useScope },
        { selector: "NewExpression[callee.name='Worker']", message: useScope },
        // Taken off a global without a call (`const later = window.setTimeout`), too.
        { selector: `MemberExpression[object.name=/^(${globalObjects})$/][property.name=/^(${scopedApis})$/]:not(CallExpression > .callee)`, message: useScope },
      ],
    },
  },
  {
    // The scope itself, the tests (which drive fake targets and clocks) and the tools are exempt.
    files: ["web/shell/scope.ts", "**/*.test.ts", "tests/**", "scripts/**", "*.config.ts"],
    rules: { "no-restricted-syntax": "off" },
  },
);
