import { Component, type ErrorInfo, type ReactNode } from "react";

type Props = { children: ReactNode };
type State = { error: Error | null };

// Replaces the whole page once anything below it throws while rendering.
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("[ErrorBoundary]", error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div
        style={{
          padding: 40,
          color: "white",
          fontFamily: "monospace",
          background: "#1a1a2e",
          minHeight: "100vh",
        }}
      >
        <h1 style={{ color: "#e74c3c" }}>Something went wrong</h1>
        <pre style={{ whiteSpace: "pre-wrap", color: "#f39c12" }}>{error.message}</pre>
        <pre style={{ whiteSpace: "pre-wrap", color: "#888", fontSize: 12 }}>{error.stack}</pre>
        <button type="button" style={{ marginTop: 20, padding: "10px 20px" }} onClick={() => window.location.reload()}>
          Reload
        </button>
      </div>
    );
  }
}
